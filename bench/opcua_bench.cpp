// Throughput of the OPC UA binary encoding, the server's answer to a request that does not decode,
// and the round trip of a Read of three values over loopback against an in-process responder.

#include "opcua/client.hpp"
#include "opcua/messages.hpp"
#include "opcua/server_services.hpp"
#include "tests/opcua/scripted_server.hpp"

#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

namespace {

using namespace opcua;

// A Read response as a poll returns it, with `n` values of mixed types.
ReadResponse sample_read_response(int n) {
  ReadResponse response;
  response.response_header.timestamp = DateTime::now();
  for (int i = 0; i < n; ++i) {
    DataValue value;
    // The types rotate with the index: three values are a double, an integer and a string with no
    // array among them, while 1000 values hold 250 of each kind.
    switch (i % 4) {
      case 0:
        value.value = Variant(1.5 * i);
        break;
      case 1:
        value.value = Variant(std::int32_t{i});
        break;
      case 2:
        value.value = Variant(std::string("text value"));
        break;
      default:
        value.value = Variant::make_array(VariantType::DOUBLE, {1.0, 2.0, 3.0});
        break;
    }
    value.source_timestamp = DateTime::now();
    response.results.push_back(std::move(value));
  }
  return response;
}

BrowseResponse sample_browse_response(int n) {
  BrowseResponse response;
  BrowseResult& result = response.results.emplace_back();
  for (int i = 0; i < n; ++i) {
    ReferenceDescription reference;
    reference.reference_type_id = NodeId::numeric(35);
    reference.node_id = ExpandedNodeId(NodeId(2, "Loop.PIC" + std::to_string(i)));
    reference.browse_name = QualifiedName{2, "PIC" + std::to_string(i)};
    reference.display_name = LocalizedText{"en", "PIC" + std::to_string(i)};
    reference.node_class = NodeClass::OBJECT;
    reference.type_definition = ExpandedNodeId(NodeId::numeric(58));
    result.references.push_back(std::move(reference));
  }
  return response;
}

template <class T>
void encode_benchmark(benchmark::State& state, const T& message) {
  // Summed over the iterations, because the byte rate is computed from the total for the whole
  // run.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = encode_message(message);
    bytes += encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

template <class T>
void decode_benchmark(benchmark::State& state, const T& message) {
  const auto encoded = encode_message(message);
  for (auto _ : state) {
    // Reading moves the decoder forward, so each pass starts a new one over the same bytes. The
    // message type stands before the body and has to be read first, or the body would be decoded
    // from the wrong place.
    Decoder d(encoded);
    decode_message_type(d);
    auto decoded = decode_message_body<T>(d);
    benchmark::DoNotOptimize(&decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}

void BM_EncodeReadResponse(benchmark::State& state) {
  encode_benchmark(state, sample_read_response(static_cast<int>(state.range(0))));
}
void BM_DecodeReadResponse(benchmark::State& state) {
  decode_benchmark(state, sample_read_response(static_cast<int>(state.range(0))));
}
void BM_EncodeBrowseResponse(benchmark::State& state) {
  encode_benchmark(state, sample_browse_response(static_cast<int>(state.range(0))));
}
void BM_DecodeBrowseResponse(benchmark::State& state) {
  decode_benchmark(state, sample_browse_response(static_cast<int>(state.range(0))));
}
// Three values match a poll of PV, SP and CO; a thousand shows the cost per value once the fixed
// part of the message hardly counts.
BENCHMARK(BM_EncodeReadResponse)->Arg(3)->Arg(1000);
BENCHMARK(BM_DecodeReadResponse)->Arg(3)->Arg(1000);
BENCHMARK(BM_EncodeBrowseResponse)->Arg(1000);
BENCHMARK(BM_DecodeBrowseResponse)->Arg(1000);

// A hostile or broken peer's Read that stops short inside its first node id: the server answers
// BadDecodingError. Most requests a fuzzer or an attacker sends end this way.
void BM_ServerAnswersATruncatedRead(benchmark::State& state) {
  AddressSpace space;
  SessionTable sessions(4, 3);
  const ServerConfig config;
  ServerServices services(space, sessions, config);
  Encoder e;
  encode(e, NodeId::numeric(ReadRequest::binary_encoding_id));
  encode(e, RequestHeader{});
  e.write_bytes(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0});
  // The request is encoded once and handed unchanged to each call, so only handling it and reading
  // the clock are timed.
  const auto body = e.take();
  const ChannelContext channel{1, "opc.tcp://f:1/", 0};
  for (auto _ : state) benchmark::DoNotOptimize(services.handle(channel, body, Clock::now()));
}
BENCHMARK(BM_ServerAnswersATruncatedRead)->Unit(benchmark::kMicrosecond);

// Runs io on the calling thread until op has finished, then rethrows what op threw, if anything.
// Client and server share this io_context, so waiting on the future without running handlers would
// block forever, and a plain run() would also wait for whatever work the server still has pending.
template <class Op>
void run_to_end(asio::io_context& io, Op op) {
  auto future = asio::co_spawn(io, std::move(op), asio::use_future);
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  future.get();
}

// A poll tick's work: one Read of PV, SP and CO over loopback.
void BM_LoopbackReadOfThreeValues(benchmark::State& state) {
  asio::io_context io;
  test::ScriptedServer server(io);
  server.script = [](test::ScriptedServer& s, std::uint32_t type, const std::vector<std::uint8_t>&,
                     std::uint32_t request_id) -> std::optional<test::ScriptedServer::Reply> {
    if (type != ReadRequest::binary_encoding_id) return std::nullopt;
    // The answer is built anew for each Read, so making and encoding the three values is part of
    // the measured round trip.
    return s.reply(request_id, sample_read_response(3));
  };
  Client client(server.url());
  run_to_end(io, [&]() -> asio::awaitable<void> { co_await client.connect(); });
  std::vector<ReadValueId> items(3);
  // The script ignores the request body, so these ids affect what the client sends but not the
  // values it gets back.
  for (int i = 0; i < 3; ++i) items[i].node_id = NodeId(2, "PIC001." + std::to_string(i));
  for (auto _ : state) {
    // Capturing by reference works because run_to_end returns only after the coroutine is done.
    run_to_end(io, [&]() -> asio::awaitable<void> {
      auto values = co_await client.read(items);
      benchmark::DoNotOptimize(values.data());
    });
  }
  // The client leaves while the server and io still exist; io is declared first and so is
  // destroyed last.
  run_to_end(io, [&]() -> asio::awaitable<void> { co_await client.disconnect(); });
}
BENCHMARK(BM_LoopbackReadOfThreeValues)->Unit(benchmark::kMicrosecond);

}  // namespace
