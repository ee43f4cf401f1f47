// An independent OPC UA server for the interoperability tests.
//
//   node server.js <pki folder>
//
// Listens on a free loopback port and prints "PORT <n>" once it accepts clients. Small transport
// buffers and a short token lifetime make the client split and reassemble messages and renew its
// channel; a folder of a few hundred nodes makes it follow continuation points.
"use strict";

const net = require("net");
const path = require("path");
const {
  OPCUAServer,
  OPCUACertificateManager,
  Variant,
  DataType,
  StatusCodes,
  LocalizedText,
} = require("node-opcua");

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function main() {
  const pki = path.resolve(process.argv[2] || path.join(__dirname, "pki"));
  const port = await freePort();
  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "server"),
    automaticallyAcceptUnknownCertificate: true,
  });
  const userCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pki, "user"),
    automaticallyAcceptUnknownCertificate: true,
  });
  const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    resourcePath: "/interop",
    serverCertificateManager,
    userCertificateManager,
    defaultSecureTokenLifetime: 2500,
    transportSettings: {
      adjustTransportLimits: (hello) => ({
        receiveBufferSize: 8192,
        sendBufferSize: 8192,
        maxMessageSize: hello.maxMessageSize,
        maxChunkCount: hello.maxChunkCount,
      }),
    },
    serverCapabilities: { maxBrowseContinuationPoints: 5 },
    userManager: { isValidUser: (user, password) => user === "operator" && password === "secret" },
  });
  await server.initialize();

  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Interop", nodeId: "s=Interop" });

  const scalar = (name, dataType, value, extra = {}) =>
    ns.addVariable({
      organizedBy: folder,
      browseName: name,
      nodeId: "s=" + name,
      dataType,
      value: { dataType: DataType[dataType], arrayType: 0, value },
      ...extra,
    });

  scalar("Boolean", "Boolean", true);
  scalar("SByte", "SByte", -5);
  scalar("Byte", "Byte", 200);
  scalar("Int16", "Int16", -300);
  scalar("UInt16", "UInt16", 60000);
  scalar("Int32", "Int32", -70000);
  scalar("UInt32", "UInt32", 4000000000);
  scalar("Int64", "Int64", [0x7fffffff, 0xffffffff]);
  scalar("UInt64", "UInt64", [0x1, 0x0]);
  scalar("Float", "Float", 1.5);
  scalar("Double", "Double", 2.25);
  scalar("String", "String", "12.5");
  scalar("DateTime", "DateTime", new Date(Date.UTC(2024, 0, 2, 3, 4, 5)));
  scalar("ByteString", "ByteString", Buffer.from([1, 2, 3]));
  scalar("LocalizedText", "LocalizedText", new LocalizedText({ locale: "en", text: "hello" }));
  scalar("ReadOnly", "Double", 42.0, { accessLevel: "CurrentRead", userAccessLevel: "CurrentRead" });
  // A derived type (Duration -> Double), an enumeration and an abstract type (Number, holding a Float).
  ns.addVariable({
    organizedBy: folder,
    browseName: "Duration",
    nodeId: "s=Duration",
    dataType: "Duration",
    value: { dataType: DataType.Double, value: 1000.0 },
  });
  ns.addVariable({
    organizedBy: folder,
    browseName: "State",
    nodeId: "s=State",
    dataType: "ServerState",
    value: { dataType: DataType.Int32, value: 0 },
  });
  ns.addVariable({
    organizedBy: folder,
    browseName: "Number",
    nodeId: "s=Number",
    dataType: "Number",
    value: { dataType: DataType.Float, value: 3.5 },
  });
  // The abstract BaseDataType, holding an Int32.
  ns.addVariable({
    organizedBy: folder,
    browseName: "Anything",
    nodeId: "s=Anything",
    dataType: "BaseDataType",
    value: { dataType: DataType.Int32, value: 7 },
  });
  ns.addVariable({
    organizedBy: folder,
    browseName: "DoubleArray",
    nodeId: "s=DoubleArray",
    dataType: "Double",
    valueRank: 1,
    arrayDimensions: [3],
    value: { dataType: DataType.Double, arrayType: 1, value: new Float64Array([1, 2, 3]) },
  });
  // A variable whose value cannot be read.
  scalar("Failing", "Double", 0.0).setValueFromSource(new Variant(), StatusCodes.BadDeviceFailure);

  const many = ns.addFolder(folder, { browseName: "Many", nodeId: "s=Many" });
  for (let i = 0; i < 300; i++) {
    ns.addVariable({
      organizedBy: many,
      browseName: "Item" + String(i).padStart(3, "0"),
      nodeId: "s=Many." + i,
      dataType: "Int32",
      value: { dataType: DataType.Int32, value: i },
    });
  }

  await server.start();
  process.stdout.write("PORT " + port + "\n");

  const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  // Ends with the test program that started it. The line "drop-sessions" closes every session, as a
  // restart or a session time-out would, and is answered with "DROPPED <n>".
  process.stdin.resume();
  process.stdin.on("end", stop);
  let pending = "";
  process.stdin.on("data", (chunk) => {
    pending += chunk.toString();
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const command = pending.slice(0, newline).trim();
      pending = pending.slice(newline + 1);
      if (command !== "drop-sessions") continue;
      const sessions = Object.values(server.engine._sessions || {});
      for (const session of sessions) server.engine.closeSession(session.authenticationToken, true, "Terminated");
      process.stdout.write("DROPPED " + sessions.length + "\n");
    }
  });
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});
