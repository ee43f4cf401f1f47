/*
 * Keeps the sessions in a map keyed by authentication token and makes the random tokens and
 * continuation ids. A channel id of 0 marks a session whose channel is gone: `detach_channel` sets
 * it, and `create` may evict such a session to make room. Expired sessions go when `find` meets
 * them or when `expire` sweeps. Returned pointers are good until their session is erased.
 */
#include "opcua/server_session.hpp"

#include <algorithm>
#include <random>

#ifdef __linux__
#include <sys/random.h>
#endif

namespace opcua {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
#ifdef __linux__
  // One call for all the bytes: the kernel's generator, without opening a device for each token.
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each round goes on where the last one ended;
  // an error leaves the loop.
  while (filled < n) {
    const ssize_t got = getrandom(bytes.data() + filled, n - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == n) return bytes;
#endif
  // Reached where getrandom is not available or stopped early; the whole buffer is then filled
  // anew.
  std::random_device device;
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t word = device();
    // Each word gives four bytes, the last one only as many as are needed: for 6 bytes, the second
    // word gives two.
    for (std::size_t k = 0; k < 4 && i + k < n; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return bytes;
}

Session* SessionTable::create(std::uint32_t channel_id, std::chrono::milliseconds timeout, std::string name,
                              Clock::time_point now) {
  // The sweep runs only when the table is full, and a single expired session removed is room
  // enough.
  if (_sessions.size() >= _max_sessions && expire(now) == 0) {
    auto oldest = _sessions.end();
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
      // Only detached sessions may be evicted, the one unused for longest first. If each session
      // still has a channel, the caller gets null.
      if (it->second->channel_id == 0 &&
          (oldest == _sessions.end() || it->second->last_used < oldest->second->last_used))
        oldest = it;
    }
    if (oldest == _sessions.end()) return nullptr;
    _sessions.erase(oldest);
  }
  auto session = std::make_unique<Session>();
  session->session_id = NodeId(1, Guid::random());
  // A token already in use would make `emplace` drop the new session and leave `result` dangling.
  do {
    session->authentication_token = NodeId(0, ByteString(random_bytes(32)));
  } while (_sessions.contains(session->authentication_token));
  session->channel_id = channel_id;
  session->name = std::move(name);
  session->timeout = timeout;
  session->last_used = now;
  // Taken before the move, which leaves `session` empty.
  Session* result = session.get();
  _sessions.emplace(result->authentication_token, std::move(session));
  return result;
}

Session* SessionTable::find(const NodeId& authentication_token, Clock::time_point now) {
  auto it = _sessions.find(authentication_token);
  if (it == _sessions.end()) return nullptr;
  if (it->second->expired(now)) {
    _sessions.erase(it);
    return nullptr;
  }
  // Every successful lookup restarts the timeout.
  it->second->last_used = now;
  return it->second.get();
}

void SessionTable::close(const NodeId& authentication_token) { _sessions.erase(authentication_token); }

void SessionTable::detach_channel(std::uint32_t channel_id) {
  for (auto& entry : _sessions)
    if (entry.second->channel_id == channel_id) entry.second->channel_id = 0;
}

std::size_t SessionTable::count_on_channel(std::uint32_t channel_id) const {
  return static_cast<std::size_t>(std::count_if(_sessions.begin(), _sessions.end(), [channel_id](const auto& entry) {
    return entry.second->channel_id == channel_id;
  }));
}

bool SessionTable::has_activated_session(std::uint32_t channel_id) const {
  return std::any_of(_sessions.begin(), _sessions.end(), [channel_id](const auto& entry) {
    return entry.second->channel_id == channel_id && entry.second->activated;
  });
}

// Unlike `has_activated_session`, this tests expiry and ignores activation.
bool SessionTable::has_live_session(std::uint32_t channel_id, Clock::time_point now) const {
  return std::any_of(_sessions.begin(), _sessions.end(), [channel_id, now](const auto& entry) {
    return entry.second->channel_id == channel_id && !entry.second->expired(now);
  });
}

std::size_t SessionTable::expire(Clock::time_point now) {
  return std::erase_if(_sessions, [now](const auto& entry) { return entry.second->expired(now); });
}

std::optional<ByteString> SessionTable::add_continuation(Session& session, BrowseContinuation continuation) const {
  if (session.continuation_points.size() >= _max_continuation_points) return std::nullopt;
  ByteString id;
  do {
    id = ByteString(random_bytes(16));
  } while (session.continuation_points.contains(id));
  session.continuation_points.emplace(id, std::move(continuation));
  return id;
}

std::optional<BrowseContinuation> SessionTable::take_continuation(Session& session, const ByteString& id) const {
  auto it = session.continuation_points.find(id);
  if (it == session.continuation_points.end()) return std::nullopt;
  // Moved out first, as erasing destroys the stored entry.
  BrowseContinuation continuation = std::move(it->second);
  session.continuation_points.erase(it);
  return continuation;
}

}  // namespace opcua
