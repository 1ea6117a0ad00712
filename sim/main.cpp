// morvane-chat-sim: a local stand-in for the chat service, for the demo and the browser tests.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>

#include "scenario.h"
#include "sim_server.h"

namespace {

// Reads a numeric option or ends the program with status 2, so callers can use the result
// unchecked. toInt() clears ok for text, an empty value and numbers beyond int, and these meet the
// same message as values below the minimum: "--image-steps 0" with minimum 1 stops here.
int int_option(const QCommandLineParser& parser, const QString& name, int minimum) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum) {
        std::fprintf(stderr, "morvane-chat-sim: --%s needs a whole number of at least %d\n", qPrintable(name),
                     minimum);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvane-chat-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local chat-service simulator (127.0.0.1 only)."));
    parser.addHelpOption();
    // Supplies the defaults shown in the help. The parser returns these strings for absent
    // options, so they go through the same checks as typed values.
    const morvane::sim::SimOptions defaults;
    parser.addOptions({
        {"port", "Port to listen on; 0 picks a free one.", "N", "0"},
        {"scenario", "Default scenario of every page load (see --list-scenarios).", "NAME",
         defaults.scenario},
        {"upload-ms", "How long an upload shows its progress.", "MS", QString::number(defaults.upload_ms)},
        {"slow-upload-ms", "Upload time of the slow_upload scenario.", "MS",
         QString::number(defaults.slow_upload_ms)},
        {"generation-ms", "Time from sending to the finished image.", "MS",
         QString::number(defaults.generation_ms)},
        {"image-steps", "Number of progressive partial frames before the final image.", "N",
         QString::number(defaults.image_steps)},
        {"session-secrets",
         "Set a random session cookie and send the start page to a random token= address."},
        {"list-scenarios", "Print the scenario names with a summary and exit."},
    });
    // Prints the help or an error for unknown options and exits by itself, so the code below sees
    // a well-formed command line.
    parser.process(app);

    // Comes before the value checks, so the list prints even beside an unknown --scenario.
    if (parser.isSet("list-scenarios")) {
        for (const auto& s : morvane::sim::scenario_catalogue()) {
            std::printf("%-20s %s\n", qPrintable(s.name), qPrintable(s.summary));
        }
        return 0;
    }

    morvane::sim::SimOptions options;
    options.scenario = parser.value("scenario");
    // Requests that name no scenario fall back to this one, so a wrong name stops the start rather
    // than turning page loads into 400 answers.
    if (!morvane::sim::find_scenario(options.scenario)) {
        std::fprintf(stderr, "morvane-chat-sim: unknown scenario '%s' (try --list-scenarios)\n",
                     qPrintable(options.scenario));
        return 2;
    }
    options.upload_ms = int_option(parser, "upload-ms", 0);
    options.slow_upload_ms = int_option(parser, "slow-upload-ms", 0);
    options.generation_ms = int_option(parser, "generation-ms", 0);
    options.image_steps = int_option(parser, "image-steps", 1);
    options.session_secrets = parser.isSet("session-secrets");
    const int port = int_option(parser, "port", 0);
    // Must precede the cast below: 65536 would wrap to 0 and silently pick a free port.
    if (port > 65535) {
        std::fprintf(stderr, "morvane-chat-sim: --port must be below 65536\n");
        return 2;
    }

    morvane::sim::SimServer server(options);
    // With port 0 the system chooses, so the printed address uses the returned port and not the
    // requested one.
    const quint16 bound = server.listen(QHostAddress::LocalHost, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "morvane-chat-sim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // The first line of standard output is the address; callers wait for it.
    std::printf("http://127.0.0.1:%u/\n", unsigned(bound));
    // Output to a pipe is buffered and exec() keeps running, so without the flush a waiting caller
    // would not see the address.
    std::fflush(stdout);
    return app.exec();
}
