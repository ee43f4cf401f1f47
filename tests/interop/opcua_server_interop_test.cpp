// Our server against an independent OPC UA client (node-opcua, run once for the whole program):
// it connects with the URL it dialled, browses everything, reads every attribute of a variable,
// writes a writable one, is refused on a read-only one and on a subscription.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "opcua/server.hpp"

namespace opcua {
namespace {

// The server on a thread of its own, and what node-opcua's client reported about it.
class Run {
 public:
  // The first call does all the work: it blocks until node-opcua's client has exited and the
  // server has stopped. After that the tests only read the stored results, on one thread and in
  // whatever order.
  static Run& instance() {
    static Run run;
    return run;
  }

  // Empty after a good run. A text that starts with "node_modules" means that the package is not
  // installed, which SetUp turns into a skip and not a failure.
  std::string failure;
  rapidjson::Document report;
  std::string output;
  std::size_t node_count = 0;
  double sp_after = 0.0;

 private:
  // Builds a small address space, serves it from a second thread, runs the client as a child
  // process, then reads SP back and stops the server before looking at the report.
  Run() {
    const std::filesystem::path dir = VARNOLO_INTEROP_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "node-opcua")) {
      failure = "node_modules is missing; run npm ci in tests/interop";
      return;
    }
    ServerConfig config;
    config.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port; the real one is asked from the server after
    // start().
    config.port = 0;
    config.identity.application_name = "Varnolo Loop Simulator";
    asio::io_context io;
    Server server(io, config);
    const auto ns = server.register_namespace("urn:varnolo:loop-simulator");
    const NodeId folder = server.add_folder(Server::objects_folder(), ns, "LoopSimulator");
    const NodeId object = server.add_object(folder, ns, "PIC001");
    // The last argument says whether clients may write: PV refuses writes and SP takes them, which
    // WritesOnlyWhereAllowed relies on.
    server.add_variable(object, ns, "PV", 5.0, false);
    const NodeId sp = server.add_variable(object, ns, "SP", 5.0, true);
    for (const char* name : {"CO", "Kp", "Ti", "Td"}) server.add_variable(object, ns, name, 1.0, true);
    // Counted before the second thread exists, while this one may still use the server directly.
    node_count = server.address_space().size();
    // Starting before the thread gives the loop work to wait for, since run() on an idle loop
    // returns at once, and settles the port before the URL is made.
    server.start();
    std::thread thread([&] { io.run(); });

    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.port()) + "/";
    // The quotes keep paths with spaces in one piece. Error output is merged into the same pipe so
    // that a failure message can show it, which is why the report has to be searched for below.
    const std::string command = std::string("\"") + VARNOLO_NODE + "\" \"" + (dir / "client.js").string() + "\" \"" +
                                url + "\" \"" + VARNOLO_INTEROP_PKI + "\" 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
      // Reading to end of file first lets the client finish writing. The status is non-zero for an
      // error exit as well as for an end by a signal.
      const int status = ::pclose(pipe);
      if (status != 0) failure = "node client failed: " + output;
    } else {
      failure = "cannot run node";
    }
    // The address space belongs to the server's thread.
    sp_after = asio::co_spawn(
                   io, [&]() -> asio::awaitable<double> { co_return server.read_value(sp); }, asio::use_future)
                   .get();
    // The stop runs on the server's loop while this thread waits for it. Joining first would
    // block, because the loop would still have the server's work to run.
    asio::co_spawn(io, server.stop(), asio::use_future).get();
    thread.join();

    // The report is taken from the last line that begins with a brace. For "warning\n{...}" the
    // newline is at index 7 and the JSON starts at 8. Output that begins with the brace has no
    // newline before it and is used whole; with no such line an empty object stands in.
    const auto line = output.rfind("\n{");
    const std::string json = output.starts_with("{") && line == std::string::npos ? output
                             : line == std::string::npos                          ? "{}"
                                                                                  : output.substr(line + 1);
    report.Parse(json.c_str());
    // field() looks up members, which rapidjson allows only on an object, so broken JSON is
    // replaced by an empty one. An earlier failure is kept, as it is closer to the cause.
    if (report.HasParseError() || !report.IsObject()) {
      report.Parse("{}");
      if (failure.empty()) failure = "no report from the node client: " + output;
    }
  }
};

// Holds no state of its own: the tests look at different parts of the one report. A missing
// package skips them, while any other failure of the run fails each of them.
class NodeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Run::instance().failure.empty()) {
      if (Run::instance().failure.starts_with("node_modules")) GTEST_SKIP() << Run::instance().failure;
      FAIL() << Run::instance().failure;
    }
  }
  // A missing member gives a shared null value, so a test can ask IsArray or IsObject and fail
  // with a message instead of tripping an assertion in rapidjson.
  const rapidjson::Value& field(const char* name) {
    static const rapidjson::Value none;
    const auto& report = Run::instance().report;
    const auto it = report.FindMember(name);
    return it == report.MemberEnd() ? none : it->value;
  }
  // Brings the shapes of a result to one string: a plain string as it is, an object {"error": "x"}
  // as "error: x", and the rest as "(missing)".
  std::string text(const char* name) {
    const auto& value = field(name);
    if (value.IsString()) return value.GetString();
    if (value.IsObject() && value.HasMember("error")) return std::string("error: ") + value["error"].GetString();
    return "(missing)";
  }
};

TEST_F(NodeClient, SeesTheEndpointUrlItDialled) {
  const auto& endpoints = field("endpoints");
  ASSERT_TRUE(endpoints.IsArray()) << Run::instance().output;
  // Must stop the test on an empty list, because the next line reads entry 0.
  ASSERT_EQ(endpoints.Size(), 1u);
  EXPECT_EQ(std::string(endpoints[0].GetString()), text("url"));
}

TEST_F(NodeClient, BrowsesTheWholeAddressSpaceThroughContinuationPoints) {
  const auto& browse = field("browse");
  ASSERT_TRUE(browse.IsObject() && browse.HasMember("count")) << Run::instance().output;
  // Everything but the two encoding objects, which hang under their data types by HasEncoding.
  EXPECT_EQ(browse["count"].GetUint(), Run::instance().node_count - 2);
  EXPECT_GT(browse["pages"].GetUint(), 0u);
  std::set<std::string> names;
  for (const auto& name : browse["names"].GetArray()) names.insert(name.GetString());
  for (const char* name : {"LoopSimulator", "PIC001", "PV", "SP", "CO", "Kp", "Ti", "Td", "NamespaceArray",
                           "ServerStatus", "OperationLimits", "HasComponent", "Double"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST_F(NodeClient, ReadsEveryAttributeOfAVariable) {
  const auto& attributes = field("attributes");
  ASSERT_TRUE(attributes.IsObject()) << Run::instance().output;
  // The attributes that must answer for this variable. The loop asks for each id from 1 to 27, so
  // one outside the set, such as 8, has to be refused and not just left out.
  const std::set<int> good{1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18, 19, 20, 27};
  for (int id = 1; id <= 27; ++id) {
    const std::string key = std::to_string(id);
    ASSERT_TRUE(attributes.HasMember(key.c_str())) << id;
    EXPECT_EQ(std::string(attributes[key.c_str()].GetString()), good.contains(id) ? "Good" : "BadAttributeIdInvalid")
        << "attribute " << id;
  }
  EXPECT_EQ(field("pvValue").GetDouble(), 5.0);
  EXPECT_EQ(field("serverState").GetInt(), 0);
  const auto& status = field("serverStatus");  // a structure node-opcua decodes from our encoding
  ASSERT_TRUE(status.IsObject() && status.HasMember("productName")) << Run::instance().output;
  EXPECT_EQ(status["state"].GetInt(), 0);
  EXPECT_EQ(std::string(status["productName"].GetString()), "Varnolo Loop Simulator");
}

// SP starts at 5.0 and must be 6.5 both in the client's report and in the value read inside the
// server, so the write really reached the address space.
TEST_F(NodeClient, WritesOnlyWhereAllowed) {
  EXPECT_EQ(text("writeSp"), "Good");
  EXPECT_EQ(field("spValue").GetDouble(), 6.5);
  EXPECT_EQ(Run::instance().sp_after, 6.5);
  EXPECT_EQ(text("writePv"), "BadNotWritable");
}

TEST_F(NodeClient, IsRefusedASubscription) {
  // Searches within the text, because text() may put "error: " before the status.
  EXPECT_NE(text("subscription").find("BadServiceUnsupported"), std::string::npos) << text("subscription");
}

}  // namespace
}  // namespace opcua
