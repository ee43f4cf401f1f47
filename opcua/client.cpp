/*
 * Implements the client side of an OPC UA connection over TCP, from checking the URL to browsing,
 * reading and writing nodes. connect must succeed first: it builds the TCP connection, the secure
 * channel and the session. Service methods then go through session_call, which can reopen a lost
 * session, to call, which fills the header and matches the answer, and on to exchange, which sends
 * the bytes under a time-out. One request runs at a time; a second is refused, not queued. A
 * failed exchange normally marks the connection broken, and requests then fail until connect
 * builds a new one.
 */
#include "opcua/client.hpp"
#include "opcua/outcome.hpp"
#include "opcua/secret.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

namespace opcua {

namespace {

// Guards against a server that hands out continuation points without end.
constexpr std::size_t max_references = 1'000'000;
// Stops a server whose answers carry a continuation point but no references; max_references alone
// would not catch that, since the list never grows.
constexpr int max_browse_next = 100'000;
constexpr int max_supertype_hops = 10;
// Bounds the memory that remembered data types take.
constexpr std::size_t max_remembered_write_types = 10'000;
// Server_ServerCapabilities_OperationLimits_MaxNodesPerRead.
constexpr std::uint32_t max_nodes_per_read_id = 11705;

// The codes on which session_call opens a new session and repeats the request. Other failures go
// to the caller unchanged.
bool is_session_gone(StatusCode code) {
  return code == StatusCode(status::BadSessionIdInvalid) || code == StatusCode(status::BadSessionClosed) ||
         code == StatusCode(status::BadSessionNotActivated);
}

// Requests that open or close sessions themselves, or need none.
template <class Request>
constexpr bool needs_session =
    !std::is_same_v<Request, GetEndpointsRequest> && !std::is_same_v<Request, CreateSessionRequest> &&
    !std::is_same_v<Request, ActivateSessionRequest> && !std::is_same_v<Request, CloseSessionRequest>;

std::string number_text(double x) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
  return error == std::errc{} ? std::string(buffer, end) : "?";
}

std::string millis_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// The end of an operation, so that a failure counts as a completion.
template <class T>
asio::awaitable<Outcome<T>> capture(asio::awaitable<T> op) {
  // Holds either the value or the exception. with_timeout needs this because the || of two
  // awaitables waits for the first one to succeed: an operation that threw would not count, and
  // the caller would learn of the failure only when the timer ran out.
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      outcome.value.emplace();
    } else {
      outcome.value.emplace(co_await std::move(op));
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

// Runs `op`, failing with BadTimeout when it takes longer than `timeout`; `op` is then cancelled.
template <class T>
asio::awaitable<T> with_timeout(asio::awaitable<T> op, std::chrono::milliseconds timeout, std::string what) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // Whichever side ends first cancels the other. Index 0 is the operation, with its result or its
  // exception; index 1 is the timer.
  auto result = co_await (capture(std::move(op)) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) throw StatusError(status::BadTimeout, what + ": no answer within " + millis_text(timeout));
  co_return std::get<0>(result).take();
}

// Resolves host and port, failing with BadTimeout after `timeout`. The name lookup runs on a thread
// of its own and does not heed cancellation, so with_timeout would wait for it to end however long
// that takes; here the caller goes on when the time is up, and a late result is dropped.
asio::awaitable<asio::ip::tcp::resolver::results_type> resolve_within(const std::string& host, const std::string& port,
                                                                      std::chrono::milliseconds timeout,
                                                                      const std::string& what) {
  using Results = asio::ip::tcp::resolver::results_type;
  // Shared by the coroutine and the lookup's handler. The handler may run after the coroutine has
  // given up, so the state is held by shared_ptr and not in the coroutine's frame.
  struct Lookup {
    explicit Lookup(const asio::any_io_executor& executor) : wake(executor) {}
    // Serves both as the time limit and as the signal that the lookup has ended: cancelling it
    // wakes the waiting coroutine early.
    asio::steady_timer wake;
    std::optional<std::error_code> error;  // set when the lookup has ended
    Results results;
  };
  const auto executor = co_await asio::this_coro::executor;
  const auto lookup = std::make_shared<Lookup>(executor);
  lookup->wake.expires_after(timeout);
  asio::ip::tcp::resolver resolver(executor);
  // Destroying the resolver (on a time-out) abandons the lookup; its handler still runs, later.
  resolver.async_resolve(host, port, [lookup](std::error_code error, Results results) {
    // Error and results are stored before the timer is cancelled, so the woken coroutine finds
    // them in place.
    lookup->error = error;
    lookup->results = std::move(results);
    lookup->wake.cancel();
  });
  std::error_code waited;
  // The wait ends with an error code when the timer is cancelled, which is the normal way for a
  // finished lookup; redirect_error keeps that from being thrown.
  co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, waited));
  // Tested before the timer's own result, so a lookup that finished just as the time ran out still
  // counts. An engaged optional holding a zero error code means success.
  if (lookup->error) {
    if (*lookup->error) throw std::system_error(*lookup->error);
    co_return std::move(lookup->results);
  }
  // No lookup result and no wait error: the timer ran its full time.
  if (!waited) throw StatusError(status::BadTimeout, what + ": no answer within " + millis_text(timeout));
  throw std::system_error(waited);  // the caller was cancelled
}

ByteString random_bytes(std::size_t n) {
  std::random_device device;
  std::vector<std::uint8_t> bytes(n);
  // The device is asked once per byte and the low eight bits of its answer are kept.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  return ByteString(std::move(bytes));
}

// An exception_ptr cannot be inspected directly, so it is rethrown here and caught by type.
// Anything that is not a StatusError gives false.
bool is_status(const std::exception_ptr& failure, std::uint32_t code) {
  try {
    std::rethrow_exception(failure);
  } catch (const StatusError& error) {
    return error.code() == StatusCode(code);
  } catch (...) {
    return false;
  }
}

// Marks the client busy for the life of one request, also when the request's coroutine is destroyed.
class BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : _busy(busy) {
    // When this throws, the object was never constructed and its destructor does not run, so the
    // flag stays set for the request that holds it.
    if (_busy) throw Error("another OPC UA request is in progress");
    _busy = true;
  }
  ~BusyGuard() { _busy = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  // Refers to the client's own flag, so the client must outlive the guard.
  bool& _busy;
};

// Converts only when nothing is lost: NaN, infinities, fractions and values out of range throw.
// For std::int8_t, 3.0 and -128.0 pass, while 3.5 and 128.0 are refused.
template <class Integer>
Variant integral_variant(double value, VariantType type) {
  // The range test is exact: both bounds are powers of two (or zero) and representable as doubles.
  constexpr double lower = static_cast<double>(std::numeric_limits<Integer>::min());
  // One past the maximum, computed without overflowing Integer: for std::int8_t, 127 / 2 + 1 = 64,
  // times 2.0 gives 128. For 64-bit types the maximum itself has no exact double and would round
  // up to this bound, so the test has to be an exclusive one.
  constexpr double upper_exclusive = static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;
  if (!std::isfinite(value) || value != std::trunc(value) || value < lower || value >= upper_exclusive)
    throw ConversionError("value " + number_text(value) + " does not fit " + std::string(variant_type_name(type)));
  // The cast is defined only because the range test has passed; casting an out-of-range double to
  // an integer is undefined behaviour.
  return Variant(static_cast<Integer>(value));
}

}  // namespace

// Quotes at most the first 300 characters, so an overlong URL does not swamp the message.
InvalidUrl::InvalidUrl(std::string_view url, const std::string& reason)
    : Error("Invalid OPC UA endpoint URL '" + std::string(url.substr(0, 300)) + "': " + reason) {}

EndpointUrl EndpointUrl::parse(std::string_view url) {
  constexpr std::string_view scheme = "opc.tcp://";
  if (url.size() > max_endpoint_url_length) throw InvalidUrl(url, "longer than 4096 characters");
  if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      }))
    throw InvalidUrl(url, "it must begin with opc.tcp://");
  std::string_view rest = url.substr(scheme.size());
  EndpointUrl out;
  const auto slash = rest.find('/');
  // With no slash, npos as the length takes the whole rest as authority.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));
  // Only the authority is searched, so an '@' in the path is allowed.
  if (authority.find('@') != std::string_view::npos) throw InvalidUrl(url, "user information is not allowed");
  std::string_view port_text;
  // An IPv6 address contains colons, so it needs brackets to tell it from the port. What follows
  // the closing bracket must be nothing or a colon with a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw InvalidUrl(url, "unclosed '[' in the host");
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') throw InvalidUrl(url, "unexpected text after the IPv6 address");
    if (!after.empty()) port_text = after.substr(1);
    if (!after.empty() && port_text.empty()) throw InvalidUrl(url, "empty port");
  } else {
    // The first colon ends the host. An IPv6 address without brackets therefore fails: "::1"
    // leaves an empty host, and "fe80::1" leaves ":1" as the port text.
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) throw InvalidUrl(url, "empty port");
    }
  }
  if (out.host.empty()) throw InvalidUrl(url, "no host");
  for (const char c : out.host)
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)))
      throw InvalidUrl(url, "blank or control character in the host");
  if (!port_text.empty()) {
    unsigned port = 0;
    // The end pointer must reach the end of the text, or "48x" would pass as 48. from_chars
    // accepts no leading blank or plus sign and reports a number too large for unsigned as an
    // error.
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
      throw InvalidUrl(url, "the port must be a number from 1 to 65535");
    out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

// Picks the conversion by the target type and throws ConversionError when the number does not fit.
// Types that are not numeric or Boolean end in the default branch.
Variant number_to_variant(double value, VariantType type) {
  switch (type) {
    case VariantType::DOUBLE:
      // A double passes as it is, NaN and infinities included.
      return Variant(value);
    case VariantType::FLOAT:
      // Only the range is checked. Loss of precision is accepted, so 0.1 becomes the nearest
      // float.
      if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        throw ConversionError("value " + number_text(value) + " does not fit Float");
      return Variant(static_cast<float>(value));
    case VariantType::BOOLEAN:
      // Just 0 and 1 are taken; NaN compares unequal to both and is refused as well.
      if (value != 0.0 && value != 1.0) throw ConversionError("value " + number_text(value) + " does not fit Boolean");
      return Variant(value == 1.0);
    case VariantType::SBYTE:
      return integral_variant<std::int8_t>(value, type);
    case VariantType::BYTE:
      return integral_variant<std::uint8_t>(value, type);
    case VariantType::INT16:
      return integral_variant<std::int16_t>(value, type);
    case VariantType::UINT16:
      return integral_variant<std::uint16_t>(value, type);
    case VariantType::INT32:
      return integral_variant<std::int32_t>(value, type);
    case VariantType::UINT32:
      return integral_variant<std::uint32_t>(value, type);
    case VariantType::INT64:
      return integral_variant<std::int64_t>(value, type);
    case VariantType::UINT64:
      return integral_variant<std::uint64_t>(value, type);
    default:
      throw ConversionError("cannot write a number to a node of type " + std::string(variant_type_name(type)));
  }
}

// ---------------------------------------------------------------------------------------------
// Client: state

Client::Client(std::string url, ClientOptions options)
    : _url(std::move(url)), _endpoint(EndpointUrl::parse(_url)), _options(std::move(options)) {}

Client::~Client() {
  wipe(_password);
  // A running coroutine may hold the channel through its own shared_ptr, so dropping this pointer
  // need not end the channel. Closing the socket explicitly does not depend on who lets go last.
  if (_channel) _channel->close_socket();
}

// An empty user name selects an anonymous session. connect wipes the password after its attempt,
// successful or not, so a named user must be set again before the next connect.
void Client::set_user(std::string user_name, std::string password) {
  // Comes before the assignment, which could otherwise release or overwrite the old buffer without
  // clearing it.
  wipe(_password);
  _user_name = std::move(user_name);
  _password = std::move(password);
  wipe(password);
}

void Client::log(LogLevel level, const std::string& text) const {
  if (_options.log && level >= _options.log_level) _options.log(level, text);
}

// Drops what belongs to one connection, including what was learned about the server, because the
// next connection may find it changed. User name and password stay: connect calls disconnect,
// which ends here, before it opens the new connection with them.
void Client::reset() {
  if (_channel) _channel->close_socket();
  _channel.reset();
  _session.reset();
  _authentication_token = NodeId{};
  _broken.reset();
  _session_endpoint.reset();
  _namespaces.reset();
  _read_limit.reset();
  _write_types.clear();
}

// Tells two states apart: no channel means never connected or disconnected since, while a reason
// in _broken means the connection failed in use.
void Client::ensure_usable() const {
  if (!_channel) throw StatusError(status::BadServerNotConnected, "not connected to " + _url);
  if (_broken)
    throw StatusError(status::BadConnectionClosed,
                      "the connection to " + _url + " is broken (" + *_broken + "); reconnect");
}

// Leaves _channel in place, with its socket closed, so that ensure_usable can report the reason
// until disconnect or connect clears the state.
void Client::mark_broken(const std::exception_ptr& failure) {
  _broken = error_message(failure);
  if (_channel) _channel->close_socket();
  log(LogLevel::WARNING, "connection to " + _url + " broken: " + *_broken);
}

// ---------------------------------------------------------------------------------------------
// Requests

asio::awaitable<std::vector<std::uint8_t>> Client::send_and_receive(std::shared_ptr<ClientChannel> channel,
                                                                    std::vector<std::uint8_t> body) {
  // The id ties the answer to this request. The channel arrives as a shared_ptr by value, so it
  // stays alive across both waits even if the client drops its own pointer.
  const std::uint32_t request_id = co_await channel->send_request(std::move(body));
  std::vector<std::uint8_t> response = co_await channel->receive_response(request_id);
  co_return response;
}

// Sends one encoded request and returns the encoded answer. Renewal and request each get the full
// time-out, so a call that also renews the token can take up to twice as long.
asio::awaitable<std::vector<std::uint8_t>> Client::exchange(std::vector<std::uint8_t> body, const char* service,
                                                            std::chrono::milliseconds timeout) {
  // This check and the guard below stand outside the try block: a call refused here must not mark
  // the connection broken, least of all while another request is using it.
  ensure_usable();
  const BusyGuard busy(_busy);
  // Keeps the channel alive if _channel is reset during a wait, and lets the failure branch see
  // whether it has been replaced.
  const std::shared_ptr<ClientChannel> channel = _channel;
  std::exception_ptr failure;
  std::vector<std::uint8_t> response;
  try {
    // Renewal happens before the request is sent and under the same busy flag, so no other request
    // can come between. If it fails, the request is not sent.
    if (channel->renewal_due()) {
      log(LogLevel::DEBUG, "renewing the secure channel token");
      co_await with_timeout(channel->open(SecurityTokenRequestType::RENEW, static_cast<std::uint32_t>(timeout.count())),
                            timeout, "OpenSecureChannel (renew)");
    }
    // Counted before the send, so requests that time out are included; token renewals are not.
    ++_requests_sent;
    response = co_await with_timeout(send_and_receive(channel, std::move(body)), timeout, service);
  } catch (...) {
    // A time-out counts as well: the late answer could still arrive, or be half read, so the
    // stream cannot be relied on for the next request.
    failure = std::current_exception();
  }
  if (failure) {
    // A request refused before anything was sent leaves the connection usable; so does a failure
    // of a connection that has been closed or replaced meanwhile.
    if (!is_status(failure, status::BadRequestTooLarge) && channel == _channel) mark_broken(failure);
    std::rethrow_exception(failure);
  }
  co_return response;
}

// Fills the request header, encodes the request and decodes the answer. It does not look at the
// session, which is why opening and closing a session use it directly, while other services go
// through session_call.
template <class Response, class Request>
asio::awaitable<Response> Client::call(Request request, const char* service, std::chrono::milliseconds timeout) {
  // open_session stores the token as soon as CreateSession has answered, so ActivateSession
  // already carries it.
  request.request_header.authentication_token = _authentication_token;
  request.request_header.timestamp = DateTime::now();
  request.request_header.request_handle = ++_request_handle;
  request.request_header.timeout_hint = static_cast<std::uint32_t>(timeout.count());
  std::vector<std::uint8_t> body = encode_message(request);
  const std::uint32_t handle = request.request_header.request_handle;
  std::vector<std::uint8_t> body_in = co_await exchange(std::move(body), service, timeout);
  Response response = decode_response<Response>(body_in, service);
  // Runs after exchange has returned, so a mismatch fails this call without marking the connection
  // broken.
  if (response.response_header.request_handle != handle)
    throw StatusError(status::BadUnknownResponse, std::string(service) + " answered request handle " +
                                                      std::to_string(response.response_header.request_handle) +
                                                      " instead of " + std::to_string(handle));
  co_return response;
}

// Runs a service that needs a session. If the session has expired or the server reports it gone, a
// new one is opened and the request is sent once more; a second failure goes to the caller.
template <class Response, class Request>
asio::awaitable<Response> Client::session_call(Request request, const char* service) {
  const auto timeout = _options.request_timeout;
  ensure_usable();
  // An idle session past its time-out is replaced without first sending a request that would be
  // refused: with 60 s granted and 61 s idle, restore_session runs at once. A time-out of zero
  // means unknown and turns this check off.
  if (_session && _session->timeout > std::chrono::steady_clock::duration::zero() &&
      std::chrono::steady_clock::now() - _session->last_used >= _session->timeout)
    co_await restore_session("idle for longer than the session time-out of " +
                             millis_text(std::chrono::duration_cast<std::chrono::milliseconds>(_session->timeout)));
  std::optional<Response> response;
  std::exception_ptr failure;
  try {
    // Passes a copy, because the request may be needed again below.
    response.emplace(co_await call<Response>(request, service, timeout));
  } catch (const StatusError& error) {
    if (!_session || !is_session_gone(error.code())) throw;
    // Only kept here: co_await is not allowed inside a catch handler, so the recovery follows
    // after it.
    failure = std::current_exception();
  }
  if (failure) {
    co_await restore_session(error_message(failure));
    response.emplace(co_await call<Response>(std::move(request), service, timeout));
  }
  // Moves the idle check forward only after a success; a request that failed leaves the old time.
  if (_session) _session->last_used = std::chrono::steady_clock::now();
  co_return std::move(*response);
}

// Opens a new session on the existing channel. With a user name set it cannot, so losing such a
// session, also by idling past its time-out, breaks the connection and the caller has to connect
// again.
asio::awaitable<void> Client::restore_session(std::string reason) {
  std::exception_ptr failure;
  try {
    // The password is wiped once the session is activated, so only an anonymous session comes back.
    if (!_user_name.empty()) throw Error("a session with a user name cannot be opened again without its password");
    if (!_session_endpoint) throw Error("no endpoint to open a session on");
    // The namespace list and the data types were learned in the old session and may no longer
    // hold, for example after a server restart. The read limit is kept.
    _session.reset();
    _namespaces.reset();
    _write_types.clear();
    // Goes through call and not session_call, so a failure here cannot start another restoration.
    co_await open_session(*_session_endpoint);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text =
        "the server dropped the session (" + reason + ") and it could not be restored: " + error_message(failure);
    // exchange may have marked the connection broken already; this replaces its reason with the
    // fuller text.
    mark_broken(std::make_exception_ptr(Error(text)));
    throw StatusError(status::BadSessionClosed, text + "; reconnect");
  }
  log(LogLevel::WARNING, "session with " + _url + " restored after: " + reason);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

asio::awaitable<void> Client::connect() {
  // Must come before disconnect, which resets the client even when busy and would take the
  // connection away from the running request.
  if (_busy) throw Error("another OPC UA request is in progress");
  if (_channel) co_await disconnect();
  std::exception_ptr failure;
  try {
    // Bounds the whole sequence; the steps inside are also limited one by one by connect_timeout.
    co_await with_timeout(open_connection(), _options.connect_total_timeout, "connect to " + _url);
  } catch (...) {
    failure = std::current_exception();
  }
  wipe(_password);
  if (failure) {
    // A step may fail after the channel or even the session token was stored, so the half-built
    // state is cleared and the client is again simply not connected.
    reset();
    std::rethrow_exception(failure);
  }
}

// Works in a fixed order: resolve, TCP connect, Hello, OpenSecureChannel, GetEndpoints, session.
// It cleans up nothing itself; connect does that on failure.
asio::awaitable<void> Client::open_connection() {
  const auto executor = co_await asio::this_coro::executor;
  const auto step = _options.connect_timeout;
  const std::string address = _endpoint.host + ":" + std::to_string(_endpoint.port);
  asio::ip::tcp::socket socket(executor);
  std::exception_ptr tcp_failure;
  try {
    auto resolved =
        co_await resolve_within(_endpoint.host, std::to_string(_endpoint.port), step, "resolving " + _endpoint.host);
    // Every address is tried in turn (localhost may give ::1 first).
    co_await with_timeout(asio::async_connect(socket, resolved, asio::use_awaitable), step,
                          "TCP connect to " + address);
  } catch (const std::system_error& error) {
    // Turns system errors from the lookup and the connect into one status code, with the address
    // in the message.
    tcp_failure = std::make_exception_ptr(
        StatusError(status::BadCommunicationError, "TCP connection to " + address + " failed: " + error.what()));
  }
  if (tcp_failure) std::rethrow_exception(tcp_failure);
  // Requests are small and each waits for its answer, so holding packets back to merge them would
  // only add delay.
  socket.set_option(asio::ip::tcp::no_delay(true));
  _channel = std::make_shared<ClientChannel>(std::move(socket), _options.channel);
  {
    // Hello and OpenSecureChannel do not pass through exchange, so they take the busy flag here.
    // The block has to end before GetEndpoints, because exchange takes the flag itself and would
    // refuse the request.
    const BusyGuard busy(_busy);
    const std::shared_ptr<ClientChannel> channel = _channel;
    co_await with_timeout(channel->hello(_url), step, "Hello");
    co_await with_timeout(channel->open(SecurityTokenRequestType::ISSUE, static_cast<std::uint32_t>(step.count())),
                          step, "OpenSecureChannel");
  }

  // Needs no session, only the open channel.
  GetEndpointsRequest get_endpoints;
  get_endpoints.endpoint_url = _url;
  const auto endpoints = co_await call<GetEndpointsResponse>(get_endpoints, "GetEndpoints", step);
  const auto none =
      std::find_if(endpoints.endpoints.begin(), endpoints.endpoints.end(), [](const EndpointDescription& e) {
        return e.security_policy_uri == security_policy_none_uri && e.security_mode == MessageSecurityMode::NONE;
      });
  if (none == endpoints.endpoints.end()) throw Error("server offers no endpoint with security policy None");
  // Remembered so that restore_session can open a session without asking for the endpoints again.
  _session_endpoint = *none;
  co_await open_session(*none);
}

// Builds the identity for ActivateSession from the token policies the endpoint offers, or throws
// when none fits. The policy id sent back is the server's own, which tells it which policy was
// chosen.
ExtensionObject Client::identity_token(const EndpointDescription& endpoint) const {
  const auto& policies = endpoint.user_identity_tokens;
  if (_user_name.empty()) {
    const auto anonymous = std::find_if(policies.begin(), policies.end(), [](const UserTokenPolicy& p) {
      return p.token_type == UserTokenType::ANONYMOUS;
    });
    if (anonymous == policies.end()) throw Error("server does not accept anonymous users on its None endpoint");
    return to_extension_object(AnonymousIdentityToken{anonymous->policy_id});
  }
  const UserTokenPolicy* encrypted = nullptr;
  for (const auto& policy : policies) {
    if (policy.token_type != UserTokenType::USERNAME) continue;
    // Without a policy of its own the token travels under the endpoint's policy, None: in plain text.
    if (policy.security_policy_uri.empty() || policy.security_policy_uri == security_policy_none_uri) {
      UserNameIdentityToken token;
      token.policy_id = policy.policy_id;
      token.user_name = _user_name;
      token.password = ByteString::from_text(_password);
      ExtensionObject object = to_extension_object(token);
      wipe(token.password.data);
      return object;
    }
    // Kept only for the error message; the search goes on, since a later policy may be usable.
    encrypted = &policy;
  }
  if (encrypted)
    throw Error("server requires an encrypted password (policy " + encrypted->security_policy_uri + "); not supported");
  throw Error("server does not accept user names on its None endpoint");
}

// Creates and activates a session, for both open_connection and restore_session. The endpoint is
// taken by value, so the coroutine does not depend on _session_endpoint while it waits.
asio::awaitable<void> Client::open_session(EndpointDescription endpoint) {
  const auto step = _options.connect_timeout;
  // Decided first, so that an identity the server cannot take fails before a session exists.
  ExtensionObject identity = identity_token(endpoint);

  CreateSessionRequest create;
  create.client_description.application_uri = _options.application_uri;
  create.client_description.product_uri = _options.product_uri;
  create.client_description.application_name = LocalizedText{"", _options.application_name};
  create.client_description.application_type = ApplicationType::CLIENT;
  create.endpoint_url = _url;
  create.session_name = _options.session_name;
  create.client_nonce = random_bytes(32);
  // One hour in milliseconds. The server may grant a different time, and the granted one is what
  // the idle check uses.
  create.requested_session_timeout = 3'600'000.0;
  create.max_response_message_size = _options.channel.max_message_size;
  const auto created = co_await call<CreateSessionResponse>(create, "CreateSession", step);
  // Has to be stored before ActivateSession is sent, because call copies it into the request
  // header.
  _authentication_token = created.authentication_token;

  ActivateSessionRequest activate;
  activate.locale_ids = {"en"};
  activate.user_identity_token = std::move(identity);
  const auto activated = co_await call<ActivateSessionResponse>(std::move(activate), "ActivateSession", step);
  // The service can succeed as a whole and still carry bad individual results; one bad result
  // fails the activation.
  for (const StatusCode result : activated.results)
    if (result.is_bad()) throw StatusError(result, "ActivateSession");
  // The granted time-out, bounded to what a steady clock holds; anything not positive means unknown.
  const double granted = created.revised_session_timeout;
  // Without the cap, casting a huge double to an integer would be undefined. 1e12 ms is 1e18 ns,
  // which still fits a signed 64-bit count of nanoseconds. NaN and negative values give zero, and
  // so does 0.5, by truncation.
  const auto timeout = std::isfinite(granted) && granted > 0.0
                           ? std::chrono::milliseconds(static_cast<std::int64_t>(std::min(granted, 1e12)))
                           : std::chrono::milliseconds::zero();
  // Set only after activation, so a filled _session means one that is ready for requests.
  _session = Session{created.authentication_token, timeout, std::chrono::steady_clock::now()};
}

// Says goodbye to the server where possible and then resets in any case. Failures while closing
// are only logged, as the connection is being given up anyway.
asio::awaitable<void> Client::disconnect() {
  // On a broken connection the farewell could not be sent, and on a busy one it would be refused
  // or mix with the running request.
  if (_channel && !_broken && !_busy) {
    if (_session) {
      CloseSessionRequest close;
      close.delete_subscriptions = true;
      try {
        // Uses call, so a session the server has already dropped is not reopened just to be
        // closed.
        co_await call<CloseSessionResponse>(std::move(close), "CloseSession", _options.close_timeout);
      } catch (const std::exception& error) {
        log(LogLevel::DEBUG, std::string("CloseSession failed: ") + error.what());
      }
    }
    // Checked again because a CloseSession that timed out has marked the connection broken in the
    // meantime.
    if (_channel && !_broken) {
      try {
        const std::shared_ptr<ClientChannel> channel = _channel;
        co_await with_timeout(channel->send_close(), _options.close_timeout, "CloseSecureChannel");
      } catch (const std::exception& error) {
        log(LogLevel::DEBUG, std::string("CloseSecureChannel failed: ") + error.what());
      }
    }
  }
  reset();
}

// ---------------------------------------------------------------------------------------------
// Browse

asio::awaitable<std::vector<ReferenceDescription>> Client::browse(NodeId node) {
  // Fields other than the node keep the defaults of BrowseDescription.
  BrowseDescription description;
  description.node_id = std::move(node);
  co_return co_await browse(std::move(description));
}

// Tells the server to free what it holds for an unfinished browse. Errors are logged and not
// thrown, so that the failure which led here reaches the caller of browse.
asio::awaitable<void> Client::release_continuation_point(ByteString point) {
  BrowseNextRequest release;
  release.release_continuation_points = true;
  release.continuation_points.push_back(std::move(point));
  try {
    co_await session_call<BrowseNextResponse>(std::move(release), "BrowseNext (release)");
  } catch (const std::exception& error) {
    log(LogLevel::WARNING, std::string("failed to release a continuation point: ") + error.what());
  }
}

// Collects all references of one node, asking again with BrowseNext as long as the server returns
// a continuation point. The result is complete or the call throws; partial lists are not returned.
asio::awaitable<std::vector<ReferenceDescription>> Client::browse(BrowseDescription description) {
  // Taken now, since the description is moved into the request and the text is needed for later
  // messages.
  const std::string node_text = description.node_id.to_string();
  BrowseRequest request;
  request.requested_max_references_per_node = _options.max_references_per_node;
  request.nodes_to_browse.push_back(std::move(description));
  const auto first = co_await session_call<BrowseResponse>(std::move(request), "Browse");
  if (first.results.size() != 1)
    throw StatusError(status::BadUnknownResponse,
                      "Browse returned " + std::to_string(first.results.size()) + " results for 1 node");
  const BrowseResult& result = first.results[0];
  if (result.status_code.is_bad()) throw StatusError(result.status_code, "Browse of " + node_text);
  std::vector<ReferenceDescription> references = result.references;
  ByteString point = result.continuation_point;

  std::exception_ptr failure;
  try {
    for (int round = 0; !point.empty(); ++round) {
      // Tested only when more is to come, so a list that ends with its last answer above the limit
      // is still returned.
      if (round >= max_browse_next || references.size() > max_references)
        throw StatusError(status::BadTooManyOperations, "Browse of " + node_text + " does not end");
      BrowseNextRequest next;
      // A copy: if this request fails, point is still needed to release it.
      next.continuation_points.push_back(point);
      const auto more = co_await session_call<BrowseNextResponse>(std::move(next), "BrowseNext");
      if (more.results.size() != 1)
        throw StatusError(status::BadUnknownResponse,
                          "BrowseNext returned " + std::to_string(more.results.size()) + " results for 1 point");
      if (more.results[0].status_code.is_bad()) {
        point = ByteString{};  // the server no longer holds it
        throw StatusError(more.results[0].status_code, "BrowseNext of " + node_text);
      }
      references.insert(references.end(), more.results[0].references.begin(), more.results[0].references.end());
      // Replaces the old point; an empty one ends the loop.
      point = more.results[0].continuation_point;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An empty point leaves nothing to release, and without a usable connection the request could
    // not be sent.
    if (!point.empty() && _channel && !_broken) co_await release_continuation_point(std::move(point));
    std::rethrow_exception(failure);
  }
  co_return references;
}

// ---------------------------------------------------------------------------------------------
// Read and write

asio::awaitable<std::vector<DataValue>> Client::read(std::vector<ReadValueId> items) {
  // An empty _read_limit means not asked yet, zero means asked but no limit known. In both cases
  // the items go out in one request, so the limit is looked up only after a server has refused.
  if (!_read_limit || *_read_limit == 0 || items.size() <= *_read_limit) {
    std::exception_ptr failure;
    try {
      // Passes a copy, as the items may have to be sent again in parts.
      co_return co_await read_once(items);
    } catch (const StatusError& error) {
      // With the limit already looked up, asking again would bring nothing new, so the error goes
      // to the caller.
      if (_read_limit || error.code() != StatusCode(status::BadTooManyOperations)) throw;
      failure = std::current_exception();
    }
    // Too many items for the server: its limit says how many it takes.
    _read_limit = co_await read_limit();
    // The limit does not explain the refusal, so splitting would not help and the first error is
    // reported.
    if (*_read_limit == 0 || items.size() <= *_read_limit) std::rethrow_exception(failure);
  }
  std::vector<DataValue> values;
  values.reserve(items.size());
  // With 250 items and a limit of 100 the parts hold 100, 100 and 50. They are read one after
  // another, so the values keep the order of the items; an error in one part fails the whole read.
  for (std::size_t begin = 0; begin < items.size(); begin += *_read_limit) {
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(begin);
    std::vector<ReadValueId> part(first,
                                  first + static_cast<std::ptrdiff_t>(std::min(*_read_limit, items.size() - begin)));
    std::vector<DataValue> read = co_await read_once(std::move(part));
    std::move(read.begin(), read.end(), std::back_inserter(values));
  }
  co_return values;
}

// Returns zero when the server gives no usable number; read stores that too and does not ask
// again. It calls read_once directly, since going through read would lead back here.
asio::awaitable<std::size_t> Client::read_limit() {
  std::vector<ReadValueId> items(1);
  items[0].node_id = NodeId::numeric(max_nodes_per_read_id);
  items[0].attribute_id = AttributeId::VALUE;
  std::size_t limit = 0;
  std::exception_ptr failure;
  try {
    const std::vector<DataValue> values = co_await read_once(std::move(items));
    // Index 0 exists because read_once has checked that one item brought one result.
    const std::uint32_t* number = values[0].value ? values[0].value->get_if<std::uint32_t>() : nullptr;
    if (values[0].status_code().is_good() && number != nullptr) limit = *number;
  } catch (const StatusError&) {
    failure = std::current_exception();
  }
  if (failure) {
    // A server that merely refuses this node still works, so zero is returned; a lost connection
    // is reported.
    if (!is_connected()) std::rethrow_exception(failure);
    log(LogLevel::DEBUG, "MaxNodesPerRead unknown: " + error_message(failure));
  }
  co_return limit;
}

// Sends a single Read request, whatever its size. The check of the result count is what lets
// callers match results to items by index.
asio::awaitable<std::vector<DataValue>> Client::read_once(std::vector<ReadValueId> items) {
  // Noted before the items are moved into the request.
  const std::size_t count = items.size();
  ReadRequest request;
  request.max_age = 0.0;
  request.timestamps_to_return = TimestampsToReturn::NEITHER;
  request.nodes_to_read = std::move(items);
  auto response = co_await session_call<ReadResponse>(std::move(request), "Read");
  if (response.results.size() != count)
    throw StatusError(status::BadUnknownResponse, "Read returned " + std::to_string(response.results.size()) +
                                                      " results for " + std::to_string(count) + " items");
  co_return std::move(response.results);
}

asio::awaitable<DataValue> Client::read_attribute(NodeId node, AttributeId attribute) {
  const std::string node_text = node.to_string();
  ReadValueId item;
  item.node_id = std::move(node);
  item.attribute_id = attribute;
  std::vector<ReadValueId> items;
  items.push_back(std::move(item));
  std::vector<DataValue> results = co_await read(std::move(items));
  DataValue value = std::move(results[0]);
  const StatusCode code = value.status_code();
  // A bad status throws. An uncertain one is only logged, and the value is returned with its
  // status still in it.
  if (code.is_bad())
    throw StatusError(
        code, "Read of attribute " + std::to_string(static_cast<std::uint32_t>(attribute)) + " of " + node_text);
  if (code.is_uncertain()) log(LogLevel::DEBUG, "Read of " + node_text + ": " + status_text(code));
  co_return value;
}

asio::awaitable<Variant> Client::read_value(NodeId node) {
  DataValue value = co_await read_attribute(std::move(node), AttributeId::VALUE);
  // A result without a value gives an empty Variant and no error.
  co_return value.value.value_or(Variant{});
}

// Reads the list once and keeps it until the session is restored or the client reset. The position
// of a URI in it is the namespace index.
asio::awaitable<std::vector<std::string>> Client::namespace_array() {
  if (!_namespaces) {
    const Variant value = co_await read_value(NodeId::numeric(id::Server_NamespaceArray));
    if (!value.is_array || value.type != VariantType::STRING)
      throw StatusError(status::BadTypeMismatch, "NamespaceArray is not an array of String");
    std::vector<std::string> namespaces;
    for (const auto& element : value.array) namespaces.push_back(std::get<std::string>(element));
    // Stored only when complete, so a failure above leaves nothing half filled.
    _namespaces = std::move(namespaces);
  }
  co_return *_namespaces;
}

// Turns an id that names its namespace by URI into one with this server's index: a URI at position
// 2 gives namespace index 2. An id without a URI already has its index and is returned as it is.
asio::awaitable<NodeId> Client::local_node_id(ExpandedNodeId id) {
  if (id.server_index != 0)
    throw StatusError(status::BadServerIndexInvalid,
                      id.to_string() + " is on another server (index " + std::to_string(id.server_index) + ")");
  if (id.namespace_uri.empty()) co_return id.node_id;
  const std::vector<std::string> namespaces = co_await namespace_array();
  const auto found = std::find(namespaces.begin(), namespaces.end(), id.namespace_uri);
  // The namespace index has 16 bits, so a position above 65535 could not be expressed and would
  // wrap in the cast.
  if (found == namespaces.end() || found - namespaces.begin() > 0xFFFF)
    throw StatusError(status::BadNodeIdUnknown,
                      "namespace '" + id.namespace_uri + "' is not in the server's NamespaceArray");
  NodeId local = id.node_id;
  local.namespace_index = static_cast<std::uint16_t>(found - namespaces.begin());
  co_return local;
}

// Finds the built-in type a number must have to be written to the node: it reads the node's
// DataType and climbs its supertypes until a known one is met. A custom enumeration, for example,
// is not known at first, but its supertype Enumeration is, which gives INT32.
asio::awaitable<VariantType> Client::read_builtin_type(NodeId node) {
  if (const auto known = _write_types.find(node); known != _write_types.end()) co_return known->second;
  const std::string node_text = node.to_string();
  // The DataType and the value in one request: the value decides for an abstract type.
  std::vector<ReadValueId> items(2);
  items[0].node_id = node;
  items[0].attribute_id = AttributeId::DATA_TYPE;
  items[1].node_id = node;
  items[1].attribute_id = AttributeId::VALUE;
  const std::vector<DataValue> read_back = co_await read(std::move(items));
  const DataValue& data_type = read_back[0];
  if (data_type.status_code().is_bad())
    throw StatusError(
        data_type.status_code(),
        "Read of attribute " + std::to_string(static_cast<std::uint32_t>(AttributeId::DATA_TYPE)) + " of " + node_text);
  const NodeId* found = data_type.value ? data_type.value->get_if<NodeId>() : nullptr;
  if (!found) throw StatusError(status::BadTypeMismatch, "the DataType of " + node_text + " is not a NodeId");
  const auto remember = [&](VariantType type) {
    // The whole table is emptied when full, not trimmed; a forgotten node only costs another
    // lookup.
    if (_write_types.size() >= max_remembered_write_types) _write_types.clear();
    _write_types.emplace(node, type);
    return type;
  };
  NodeId type = *found;
  // Hop 0 examines the node's own DataType, so with the limit of 10 up to eleven types are
  // examined. The bound also ends the climb if a server's supertypes form a loop.
  for (int hop = 0; hop <= max_supertype_hops; ++hop) {
    if (const auto numeric = type.ns0_numeric()) {
      // Abstract types and Structure first: their ids lie among the built-in type ids.
      if (*numeric == id::Structure) throw ConversionError("cannot write a number to a node of type Structure");
      if (*numeric == id::BaseDataType || *numeric == id::Number || *numeric == id::Integer ||
          *numeric == id::UInteger) {
        // An abstract type: the type of the value the node holds decides, each time anew.
        const DataValue& value = read_back[1];
        if (value.status_code().is_bad()) throw StatusError(value.status_code(), "Read of the value of " + node_text);
        if (!value.value || value.value->is_null() || value.value->is_array)
          throw ConversionError("cannot tell the type of " + node_text + " from its abstract DataType");
        // Returned without remember, because the node may hold a value of another type next time.
        co_return value.value->type;
      }
      // The id serves directly as the VariantType number. This includes types that are not
      // numeric, such as String; number_to_variant refuses those later.
      if (*numeric >= 1 && *numeric <= 25) co_return remember(static_cast<VariantType>(*numeric));
      if (*numeric == id::Enumeration) co_return remember(VariantType::INT32);
    }
    BrowseDescription up;
    up.node_id = type;
    // HasSubtype points from the general type to the special one, so following it inversely leads
    // to the supertype.
    up.browse_direction = BrowseDirection::INVERSE;
    up.reference_type_id = NodeId::numeric(id::HasSubtype);
    up.include_subtypes = false;
    const auto supertypes = co_await browse(std::move(up));
    if (supertypes.empty()) throw ConversionError("cannot find the built-in type of data type " + type.to_string());
    // The climb follows the first reference. A supertype on another server is refused by
    // local_node_id, and a namespace URI is turned into this server's index.
    type = co_await local_node_id(supertypes[0].node_id);
  }
  throw ConversionError("data type of " + node_text + " is nested deeper than " + std::to_string(max_supertype_hops) +
                        " levels");
}

// Writes the value as given; matching its type to the node is up to the caller, as write_number
// does. The status of the single item is checked apart from the service's own outcome.
asio::awaitable<void> Client::write_value(NodeId node, Variant value) {
  const std::string node_text = node.to_string();
  WriteRequest request;
  // Refers into the request, so it must not be used once the request has been moved.
  WriteValue& item = request.nodes_to_write.emplace_back();
  item.node_id = std::move(node);
  item.attribute_id = AttributeId::VALUE;
  item.value.value = std::move(value);
  const auto response = co_await session_call<WriteResponse>(std::move(request), "Write");
  if (response.results.size() != 1)
    throw StatusError(status::BadUnknownResponse,
                      "Write returned " + std::to_string(response.results.size()) + " results for 1 item");
  if (response.results[0].is_bad()) throw StatusError(response.results[0], "Write of " + node_text);
}

// The conversion comes before the write, so a number that does not fit throws with nothing
// written: 21.5 for an Int16 node fails, while 21.0 is sent as the Int16 value 21.
asio::awaitable<void> Client::write_number(NodeId node, double value) {
  // Passes a copy of the node, which is still needed for the write.
  const VariantType type = co_await read_builtin_type(node);
  co_await write_value(std::move(node), number_to_variant(value, type));
}

}  // namespace opcua
