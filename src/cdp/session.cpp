/*
 * Forwards commands, subscriptions and state queries to the shared connection, passing this
 * object's session id where the connection needs it. The id is retained at construction and
 * released at destruction.
 */
#include "cdp/session.h"

#include "cdp/connection.h"

namespace cdp {

CdpSession::CdpSession(std::shared_ptr<Connection> connection, std::string session_id)
    : _connection(std::move(connection)), _session_id(std::move(session_id)) {
    _connection->retain_session(_session_id);
}

CdpSession::~CdpSession() {
    _connection->release_session(_session_id);
}

Json CdpSession::send(const std::string& method, const Json& params, int timeout_ms) const {
    return _connection->call(_session_id, method, params, timeout_ms);
}

HandlerId CdpSession::on(const std::string& method, std::function<void(const Json&)> handler) const {
    return _connection->on_user(_session_id, method, std::move(handler));
}

void CdpSession::remove_listener(HandlerId id) const {
    _connection->off(id);
}

// An open connection alone is not enough: the connection may outlive this one session.
bool CdpSession::is_attached() const {
    return _connection->is_open() && !_connection->is_session_gone(_session_id);
}

}  // namespace cdp
