// An independent OPC UA client for the interoperability tests of our server.
//
//   node client.js <endpoint url> <pki folder>
//
// Connects anonymously without security to the URL it is given, browses the whole address space
// from Root (with a small page size, so that continuation points are followed), reads every
// attribute of "PV", writes "SP" and "PV", asks for a subscription, and prints one JSON report
// line. Failures of single steps are recorded in the report, not thrown.
"use strict";

const path = require("path");
const {
  OPCUAClient,
  OPCUACertificateManager,
  MessageSecurityMode,
  SecurityPolicy,
  AttributeIds,
  BrowseDirection,
  DataType,
  makeBrowsePath,
} = require("node-opcua");

async function step(report, name, action) {
  try {
    report[name] = await action();
  } catch (error) {
    report[name] = { error: String(error && error.message ? error.message : error) };
  }
}

async function browseAll(session) {
  const seen = new Map([["ns=0;i=84", "Root"]]);
  const pending = ["ns=0;i=84"];
  let pages = 0;
  while (pending.length > 0) {
    const nodeId = pending.pop();
    let result = await session.browse({
      nodeId,
      referenceTypeId: "HierarchicalReferences",
      includeSubtypes: true,
      browseDirection: BrowseDirection.Forward,
      nodeClassMask: 0,
      resultMask: 63,
    });
    const references = [...(result.references || [])];
    while (result.continuationPoint && result.continuationPoint.length > 0) {
      pages += 1;
      result = await session.browseNext(result.continuationPoint, false);
      references.push(...(result.references || []));
    }
    if (result.statusCode.name !== "Good") throw new Error(`browse ${nodeId}: ${result.statusCode.name}`);
    for (const reference of references) {
      const target = reference.nodeId.toString();
      if (!seen.has(target)) {
        seen.set(target, reference.browseName.name);
        pending.push(target);
      }
    }
  }
  return { count: seen.size, pages, names: [...new Set(seen.values())].sort() };
}

async function main() {
  const [url, pki] = process.argv.slice(2);
  const report = { url };
  const clientCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(path.resolve(pki || path.join(__dirname, "pki")), "client"),
    automaticallyAcceptUnknownCertificate: true,
  });
  const client = OPCUAClient.create({
    applicationName: "InteropClient",
    clientCertificateManager,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: true,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    requestedSessionTimeout: 60000,
  });
  await client.connect(url);
  await step(report, "endpoints", async () => (await client.getEndpoints()).map((e) => e.endpointUrl));
  const session = await client.createSession();
  session.requestedMaxReferencesPerNode = 5;

  await step(report, "browse", () => browseAll(session));
  const paths = ["PV", "SP"].map((name) =>
    makeBrowsePath("RootFolder", `/Objects/2:LoopSimulator/2:PIC001/2:${name}`),
  );
  const [pv, sp] = (await session.translateBrowsePath(paths)).map((r) => r.targets[0].targetId.toString());
  report.pv = pv;
  await step(report, "attributes", async () => {
    const attributes = {};
    for (let id = 1; id <= 27; id += 1) {
      const value = await session.read({ nodeId: pv, attributeId: id });
      attributes[id] = value.statusCode.name;
    }
    return attributes;
  });
  await step(report, "pvValue", async () => (await session.read({ nodeId: pv, attributeId: AttributeIds.Value })).value.value);
  const write = (nodeId, value) =>
    session.write({
      nodeId,
      attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Double, value } },
    });
  await step(report, "writeSp", async () => (await write(sp, 6.5)).name);
  await step(report, "spValue", async () => (await session.read({ nodeId: sp, attributeId: AttributeIds.Value })).value.value);
  await step(report, "writePv", async () => (await write(pv, 1.0)).name);
  await step(report, "serverState", async () => (await session.read({ nodeId: "ns=0;i=2259" })).value.value);
  await step(report, "serverStatus", async () => {
    const status = (await session.read({ nodeId: "ns=0;i=2256" })).value.value;
    return { state: status.state, productName: status.buildInfo.productName };
  });
  await step(report, "subscription", async () => {
    await session.createSubscription2({ requestedPublishingInterval: 1000, publishingEnabled: true });
    return "created";
  });
  await session.close();
  await client.disconnect();
  console.log(JSON.stringify(report));
}

main().then(
  () => process.exit(0),
  (error) => {
    console.log(JSON.stringify({ fatal: String(error && error.message ? error.message : error) }));
    process.exit(1);
  },
);
