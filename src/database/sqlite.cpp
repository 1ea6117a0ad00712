/*
 * Wraps the SQLite C API so that handles are released by their owners and error codes become
 * DatabaseError. A Connection opens the file and sets it up; a Statement compiles SQL against it,
 * takes bound values, is stepped row by row and read by column name. A Transaction brackets such
 * work with BEGIN and COMMIT. Statement and Transaction hold a reference to their Connection,
 * which must outlive them, and a failed call reports through Connection::fail, which reads the
 * error state kept on the shared handle.
 */
#include "database/sqlite.h"

#include <sqlite3.h>

#include <limits>

#include "config/runtime_paths.h"

namespace morvane::sqlite {
namespace {

// How long a connection waits for a lock another connection holds.
constexpr int BUSY_TIMEOUT_MS = 5000;

}  // namespace

void Connection::Close::operator()(sqlite3* handle) const {
    sqlite3_close_v2(handle);
}

Connection::Connection(const std::filesystem::path& file) : _file(file) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(paths::utf8_string(file).c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    _handle.reset(raw);  // sqlite3_open_v2 returns a handle even on failure; it must be closed
    if (result != SQLITE_OK) {
        fail("cannot open");
    }
    // With extended codes on, results carry detail above the low byte, which is why fail() masks
    // them.
    sqlite3_extended_result_codes(_handle.get(), 1);
    sqlite3_busy_timeout(_handle.get(), BUSY_TIMEOUT_MS);
    execute("PRAGMA foreign_keys = ON");
}

void Connection::execute(std::string_view sql) {
    Statement statement(*this, sql);
    statement.run();
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(_handle.get());
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(_handle.get());
}

// Call this straight after the failing SQLite call: a later call on the same handle can replace
// the message and code.
void Connection::fail(std::string_view action) const {
    const char* message = _handle ? sqlite3_errmsg(_handle.get()) : "out of memory";
    // The low byte holds the primary code: SQLITE_BUSY_SNAPSHOT is 517 (0x205), and 0x205 & 0xff
    // gives 5, SQLITE_BUSY.
    const int primary = _handle ? (sqlite3_extended_errcode(_handle.get()) & 0xff) : SQLITE_NOMEM;
    const std::string prefix = action.empty() ? "" : std::string(action) + ": ";
    throw DatabaseError("Database " + paths::utf8_string(_file) + ": " + prefix + message,
                        primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

void Statement::Finalize::operator()(sqlite3_stmt* handle) const {
    sqlite3_finalize(handle);
}

// Compiles just the first statement in `sql`, so pass one at a time.
Statement::Statement(Connection& connection, std::string_view sql) : _connection(connection) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed as an int, and a negative one would make SQLite read up to a zero byte.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DatabaseError("SQL text too long");
    }
    const int result = sqlite3_prepare_v2(_connection._handle.get(), sql.data(), static_cast<int>(sql.size()),
                                          &raw, nullptr);
    _handle.reset(raw);
    if (result != SQLITE_OK) {
        _connection.fail("");
    }
    // emplace keeps the first entry, so when two result columns share a name, the leftmost is the
    // one read.
    const int count = sqlite3_column_count(raw);
    for (int i = 0; i < count; ++i) {
        _columns.emplace(sqlite3_column_name(raw, i), i);
    }
}

void Statement::check_bind(int result) {
    if (result != SQLITE_OK) {
        _connection.fail("");
    }
}

Statement& Statement::bind(int index, std::int64_t value) {
    check_bind(sqlite3_bind_int64(_handle.get(), index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check_bind(sqlite3_bind_double(_handle.get(), index, value));
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before step().
Statement& Statement::bind(int index, std::string_view value) {
    check_bind(
        sqlite3_bind_text64(_handle.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

// A present but empty string is stored as empty text, not NULL.
Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    check_bind(sqlite3_bind_null(_handle.get(), index));
    return *this;
}

bool Statement::step() {
    const int result = sqlite3_step(_handle.get());
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    _connection.fail("");
}

void Statement::run() {
    while (step()) {
    }
}

int Statement::column_index(std::string_view column) const {
    const auto found = _columns.find(column);
    if (found == _columns.end()) {
        throw DatabaseError("No column named " + std::string(column));
    }
    return found->second;
}

bool Statement::is_null(std::string_view column) const {
    return sqlite3_column_type(_handle.get(), column_index(column)) == SQLITE_NULL;
}

// SQL NULL reads as 0 here; is_null() tells them apart.
std::int64_t Statement::integer(std::string_view column) const {
    return sqlite3_column_int64(_handle.get(), column_index(column));
}

double Statement::real(std::string_view column) const {
    return sqlite3_column_double(_handle.get(), column_index(column));
}

std::string Statement::text(std::string_view column) const {
    const int index = column_index(column);
    // Fetch the text before its size: this call may convert the value, and the byte count must
    // describe the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_handle.get(), index));
    const int size = sqlite3_column_bytes(_handle.get(), index);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optional_text(std::string_view column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return text(column);
}

Transaction::Transaction(Connection& connection, Mode mode) : _connection(connection) {
    // A writer takes the write lock at once, so two writers never deadlock on
    // upgrading a shared lock.
    _connection.execute(mode == Mode::WRITE ? "BEGIN IMMEDIATE" : "BEGIN");
}

// Calls sqlite3_exec directly because execute() throws, which a destructor must not do.
Transaction::~Transaction() {
    if (_open) {
        // Nothing useful can be done about a failed rollback here; closing the
        // connection discards the transaction anyway.
        sqlite3_exec(_connection._handle.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    // If this throws, _open stays true and the destructor still rolls back.
    _connection.execute("COMMIT");
    _open = false;
}

}  // namespace morvane::sqlite
