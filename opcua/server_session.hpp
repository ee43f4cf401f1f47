#pragma once
// Session bookkeeping of the server: sessions with their authentication tokens, time-outs and
// browse continuation points, within fixed bounds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opcua/address_space.hpp"
#include "opcua/types.hpp"

namespace opcua {

using Clock = std::chrono::steady_clock;

// `n` unpredictable bytes from the system's entropy source.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// What a Browse left over for BrowseNext: the references still to return and how to describe them.
struct BrowseContinuation {
  std::vector<Reference> remaining;
  std::uint32_t result_mask = 0;
  std::size_t max_references = 0;
};

struct Session {
  NodeId session_id;
  NodeId authentication_token;
  std::uint32_t channel_id = 0;  // 0: its channel is gone (the session waits for a reconnect)
  std::string name;
  bool activated = false;
  std::chrono::milliseconds timeout{0};
  Clock::time_point last_used;
  std::map<ByteString, BrowseContinuation> continuation_points;

  bool expired(Clock::time_point now) const { return now - last_used > timeout; }
};

class SessionTable {
 public:
  SessionTable(std::size_t max_sessions, std::size_t max_continuation_points)
      : _max_sessions(max_sessions), _max_continuation_points(max_continuation_points) {}

  // A new session with fresh random ids, or null when the table is full of live sessions. A full
  // table makes room by dropping expired sessions, else the least recently used session whose
  // channel is gone.
  Session* create(std::uint32_t channel_id, std::chrono::milliseconds timeout, std::string name, Clock::time_point now);
  // The live session of a token (and marks it used), or null for an unknown or expired one; an
  // expired session is dropped here.
  Session* find(const NodeId& authentication_token, Clock::time_point now);
  void close(const NodeId& authentication_token);
  // Drops every session whose time-out has passed; gives how many.
  std::size_t expire(Clock::time_point now);
  // The channel has closed: its sessions are kept for a reconnect on a new channel
  // (ActivateSession), but may now be reclaimed.
  void detach_channel(std::uint32_t channel_id);
  // How many sessions the channel holds, and whether one of them is activated.
  std::size_t count_on_channel(std::uint32_t channel_id) const;
  bool has_activated_session(std::uint32_t channel_id) const;
  // Whether the channel holds a session that has not expired, activated or not.
  bool has_live_session(std::uint32_t channel_id, Clock::time_point now) const;
  void clear() { _sessions.clear(); }
  std::size_t size() const { return _sessions.size(); }

  // Keeps a continuation for the session; null when the session already holds the maximum.
  std::optional<ByteString> add_continuation(Session& session, BrowseContinuation continuation) const;
  // Takes a continuation out of the session; null for an unknown one.
  std::optional<BrowseContinuation> take_continuation(Session& session, const ByteString& id) const;

 private:
  std::size_t _max_sessions;
  std::size_t _max_continuation_points;
  std::map<NodeId, std::unique_ptr<Session>> _sessions;  // by authentication token
};

}  // namespace opcua
