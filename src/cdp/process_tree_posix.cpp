#include "cdp/process_tree.h"

#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace cdp {
namespace {

#ifdef __linux__
/// Whether a process of group `group` has not ended: a zombie has, and so would wait for a
/// parent (or an init that never collects) in vain.
bool group_has_live_member(pid_t group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid pgrp ...": the name may hold spaces and brackets.
        const qsizetype name_end = line.lastIndexOf(')');
        if (name_end < 0) continue;
        const QList<QByteArray> fields = line.mid(name_end + 2).split(' ');
        if (fields.size() < 3) continue;
        if (fields[0] != "Z" && fields[0] != "X" && fields[2].toLongLong() == group) return true;
    }
    return false;
}
#endif

}  // namespace

ProcessTree::~ProcessTree() {
    if (_root > 0 && any_running()) kill();
}

void ProcessTree::prepare(QProcess& process) {
    // In the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void ProcessTree::adopt(const QProcess& process) {
    _root = process.processId();
}

bool ProcessTree::any_running() const {
    if (_root <= 0) return false;
    const auto group = static_cast<pid_t>(_root);
#ifdef __linux__
    return group_has_live_member(group);
#else
    return ::kill(-group, 0) == 0;
#endif
}

void ProcessTree::terminate() const {
    if (_root > 0) ::kill(-static_cast<pid_t>(_root), SIGTERM);
}

void ProcessTree::kill() const {
    if (_root > 0) ::kill(-static_cast<pid_t>(_root), SIGKILL);
}

}  // namespace cdp

#endif
