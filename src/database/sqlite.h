#pragma once
// A small RAII layer over the SQLite C API: a connection, a prepared statement
// with bound parameters and by-name column access, and a transaction that rolls
// back unless committed. No raw sqlite3 handle leaves this layer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace morvane::sqlite {

/// A failure reported by SQLite, with the engine's own message.
class DatabaseError : public std::runtime_error {
  public:
    explicit DatabaseError(const std::string& message, bool busy = false)
        : std::runtime_error(message), _busy(busy) {}
    /// Whether another connection's lock refused the operation (after the busy time-out):
    /// the same operation may succeed once that lock is gone.
    bool busy() const noexcept { return _busy; }

  private:
    bool _busy;
};

class Connection {
  public:
    /// Opens (or creates) the database file; foreign keys are enforced.
    explicit Connection(const std::filesystem::path& file);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs SQL without parameters or results (schema, pragmas, transaction control).
    void execute(std::string_view sql);
    /// Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;

  private:
    friend class Statement;
    friend class Transaction;
    struct Close {
        void operator()(sqlite3* handle) const;
    };
    std::unique_ptr<sqlite3, Close> _handle;
    std::filesystem::path _file;

    /// Throws DatabaseError with the engine's last message, prefixed by `action` when given.
    [[noreturn]] void fail(std::string_view action) const;
};

class Statement {
  public:
    Statement(Connection& connection, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Binds parameter `index` (1-based); an absent optional binds NULL.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind_null(int index);

    /// Advances to the next row; false when there is none.
    bool step();
    /// Runs a statement that returns no rows.
    void run();

    bool is_null(std::string_view column) const;
    std::int64_t integer(std::string_view column) const;
    double real(std::string_view column) const;
    std::string text(std::string_view column) const;
    std::optional<std::string> optional_text(std::string_view column) const;

  private:
    struct Finalize {
        void operator()(sqlite3_stmt* handle) const;
    };
    Connection& _connection;
    std::unique_ptr<sqlite3_stmt, Finalize> _handle;
    std::map<std::string, int, std::less<>> _columns;

    int column_index(std::string_view column) const;
    void check_bind(int result);
};

/// BEGIN on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
  public:
    enum class Mode { READ, WRITE };
    Transaction(Connection& connection, Mode mode);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

  private:
    Connection& _connection;
    bool _open = true;
};

}  // namespace morvane::sqlite
