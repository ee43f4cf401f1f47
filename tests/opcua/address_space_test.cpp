/*
 * Exercises an AddressSpace through direct calls, first with the nodes it holds once constructed,
 * then with a small tree added to it. The StandardAddressSpace and Namespaces tests each build
 * their own space; the LoopSpace tests get a new one from their fixture, so no write carries over
 * into another test. Checks of structure turn the references from browse() into a set of browse
 * names. Values are reached in two ways that must stay apart: read_value() and write_value() are
 * the server's own access and throw AddressSpaceError, while read() and write() serve clients and
 * answer with status codes.
 */
#include "opcua/address_space.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace opcua {
namespace {

// Shares its name with the scope of the id constants. In ns0(ns0::ROOT) the name before :: is
// looked up only among namespaces, types and templates, so the function does not hide the
// constants.
NodeId ns0(std::uint32_t id) { return NodeId::numeric(id); }

// Sets the value alone; status and timestamps stay as a new DataValue has them.
DataValue holding(Variant value) {
  DataValue dv;
  dv.value = std::move(value);
  return dv;
}

// Each target must exist in `space`, since the result of find() is dereferenced unchecked. The set
// drops order and repeats, and the namespace of a browse name is not compared.
std::set<std::string> names_of(const AddressSpace& space, const std::vector<Reference>& refs) {
  std::set<std::string> names;
  for (const Reference& ref : refs) names.insert(space.find(ref.target)->browse_name.name);
  return names;
}

// Asks for subtypes too (the `true`), because nodes are linked by concrete types such as Organizes
// or HasComponent and not by HierarchicalReferences itself. The 0 is the node class mask and
// filters nothing.
std::vector<Reference> children(const AddressSpace& space, const NodeId& node) {
  StatusCode status;
  auto refs = space.browse(node, BrowseDirection::FORWARD, ns0(ns0::HIERARCHICAL_REFERENCES), true, 0, status);
  EXPECT_EQ(status, StatusCode{status::Good});
  return refs;
}

// The order in the constructor matters: the namespace index goes into each added node, and a
// parent must exist before its children. The last argument of add_variable() makes SP writable for
// clients and PV read-only; both start at 5.0, the value that later tests expect after a refused
// write.
class LoopSpace : public ::testing::Test {
 protected:
  LoopSpace() {
    ns = space.register_namespace("urn:test:loop");
    folder = space.add_folder(ns0(ns0::OBJECTS), ns, "LoopSimulator");
    object = space.add_object(folder, ns, "PIC001");
    pv = space.add_variable(object, ns, "PV", 5.0, false);
    sp = space.add_variable(object, ns, "SP", 5.0, true);
  }
  AddressSpace space;
  std::uint16_t ns = 0;
  NodeId folder, object, pv, sp;
};

// Walks the graph from Root with a list of pending nodes, then takes the table of standard nodes
// and checks that each one was built, was reached and has its references mirrored.
TEST(StandardAddressSpace, EveryReferenceIsBrowsableBothWaysAndEveryNodeHangsUnderRoot) {
  AddressSpace space;
  std::set<NodeId> reached{ns0(ns0::ROOT)};
  std::vector<NodeId> pending{ns0(ns0::ROOT)};
  while (!pending.empty()) {
    const NodeId node = pending.back();
    pending.pop_back();
    StatusCode status;
    // The null reference type means no filter, so the walk also follows references that are not
    // hierarchical, such as HasTypeDefinition.
    for (const Reference& ref : space.browse(node, BrowseDirection::FORWARD, NodeId{}, true, 0, status)) {
      // Only a target seen for the first time is queued, so the walk ends even where references
      // lead back to a visited node.
      if (reached.insert(ref.target).second) pending.push_back(ref.target);
    }
  }
  for (const StandardNode& entry : standard_nodes()) {
    const Node* node = space.find(ns0(entry.id));
    ASSERT_NE(node, nullptr) << entry.browse_name;
    EXPECT_TRUE(reached.contains(node->node_id)) << entry.browse_name << " is not reachable from Root";
    for (const Reference& ref : node->references) {
      const Node* target = space.find(ref.target);
      ASSERT_NE(target, nullptr) << entry.browse_name << " -> " << ref.target.to_string();
      // A mirror has the same type and the opposite direction: where Objects organizes Server
      // forward, Server must hold an inverse Organizes to Objects. Without it a BOTH or INVERSE
      // browse from the target would miss the link.
      const bool mirrored = std::any_of(target->references.begin(), target->references.end(), [&](const Reference& r) {
        return r.target == node->node_id && r.reference_type == ref.reference_type && r.is_forward != ref.is_forward;
      });
      EXPECT_TRUE(mirrored) << entry.browse_name << " -> " << target->browse_name.name;
    }
  }
  // Compares the full set, so an extra child of Root fails as well as a lost one.
  EXPECT_EQ(names_of(space, children(space, ns0(ns0::ROOT))), (std::set<std::string>{"Objects", "Types", "Views"}));
}

// The arguments of is_subtype_of() run from the special to the general type. The fourth check
// swaps them and must fail, as HierarchicalReferences lies above HasComponent.
TEST(StandardAddressSpace, ReferenceTypeHierarchyDrivesBrowseFilters) {
  AddressSpace space;
  EXPECT_TRUE(space.is_subtype_of(ns0(ns0::HAS_PROPERTY), ns0(ns0::HIERARCHICAL_REFERENCES)));
  EXPECT_TRUE(space.is_subtype_of(ns0(ns0::ORGANIZES), ns0(ns0::REFERENCES)));
  EXPECT_FALSE(space.is_subtype_of(ns0(ns0::HAS_TYPE_DEFINITION), ns0(ns0::HIERARCHICAL_REFERENCES)));
  EXPECT_FALSE(space.is_subtype_of(ns0(ns0::HIERARCHICAL_REFERENCES), ns0(ns0::HAS_COMPONENT)));

  StatusCode status;
  const NodeId server = ns0(ns0::SERVER);
  auto all = space.browse(server, BrowseDirection::BOTH, NodeId{}, false, 0, status);
  auto hierarchical = children(space, server);
  // The same filter as in children() but without subtypes: no reference of Server has exactly this
  // general type, so the result is empty.
  auto exact = space.browse(server, BrowseDirection::FORWARD, ns0(ns0::HIERARCHICAL_REFERENCES), false, 0, status);
  auto properties = space.browse(server, BrowseDirection::FORWARD, ns0(ns0::HAS_PROPERTY), false, 0, status);
  // The mask keeps targets of one node class. ServerStatus is a variable and stays;
  // ServerCapabilities is an object and drops out, though both hang under Server.
  auto variables = space.browse(server, BrowseDirection::FORWARD, ns0(ns0::HIERARCHICAL_REFERENCES), true,
                                static_cast<std::uint32_t>(NodeClass::VARIABLE), status);
  auto parents = space.browse(server, BrowseDirection::INVERSE, ns0(ns0::ORGANIZES), false, 0, status);
  EXPECT_GT(all.size(), hierarchical.size());  // HasTypeDefinition and the inverse Organizes
  EXPECT_TRUE(exact.empty());
  EXPECT_EQ(names_of(space, properties),
            (std::set<std::string>{"ServerArray", "NamespaceArray", "ServiceLevel", "Auditing"}));
  EXPECT_TRUE(names_of(space, variables).contains("ServerStatus"));
  EXPECT_FALSE(names_of(space, variables).contains("ServerCapabilities"));
  EXPECT_EQ(names_of(space, parents), std::set<std::string>{"Objects"});
  EXPECT_EQ(space.type_definition(server), ns0(2004));
}

// Each call expects a different code, so a status left over from the call before cannot satisfy
// the next check.
TEST(StandardAddressSpace, BrowseRejectsBadArguments) {
  AddressSpace space;
  StatusCode status;
  space.browse(NodeId(0, 999999u), BrowseDirection::FORWARD, NodeId{}, true, 0, status);
  EXPECT_EQ(status, StatusCode{status::BadNodeIdUnknown});
  // The cast gives a direction outside FORWARD, INVERSE and BOTH, as a number received from a
  // client could be.
  space.browse(ns0(ns0::ROOT), static_cast<BrowseDirection>(3), NodeId{}, true, 0, status);
  EXPECT_EQ(status, StatusCode{status::BadBrowseDirectionInvalid});
  // Objects is an existing node but not a reference type, so finding the id in the space is not
  // enough to pass.
  space.browse(ns0(ns0::ROOT), BrowseDirection::FORWARD, ns0(ns0::OBJECTS), true, 0, status);
  EXPECT_EQ(status, StatusCode{status::BadReferenceTypeIdInvalid});
}

TEST(StandardAddressSpace, ServerObjectValues) {
  // The application URI takes index 1 during construction, behind the OPC UA namespace at 0; the
  // URI registered next therefore gets 2.
  AddressSpace space(ServerIdentity{.application_uri = "urn:test:app"});
  space.register_namespace("urn:test:loop");
  // A missing value becomes a null Variant here, so the failure shows up in the check that uses
  // it.
  auto value = [&](std::uint32_t id) {
    DataValue dv = space.read(ns0(id), static_cast<std::uint32_t>(AttributeId::VALUE), TimestampsToReturn::NEITHER);
    EXPECT_FALSE(dv.status_code().is_bad()) << id;
    return dv.value.value_or(Variant{});
  };
  const Variant namespaces = value(ns0::NAMESPACE_ARRAY);
  ASSERT_TRUE(namespaces.is_array);
  // ASSERT ends the test on a wrong size; with EXPECT the indexing below could run past the end.
  ASSERT_EQ(namespaces.array.size(), 3u);
  EXPECT_EQ(std::get<std::string>(namespaces.array[0]), "http://opcfoundation.org/UA/");
  EXPECT_EQ(std::get<std::string>(namespaces.array[1]), "urn:test:app");
  EXPECT_EQ(std::get<std::string>(namespaces.array[2]), "urn:test:loop");
  EXPECT_EQ(*value(ns0::STATE).get_if<std::int32_t>(), 0);
  // Equal times pass: the space was made a moment ago, and both may fall on the same tick.
  EXPECT_GE(value(ns0::CURRENT_TIME).get_if<DateTime>()->ticks, value(ns0::START_TIME).get_if<DateTime>()->ticks);
  EXPECT_EQ(value(ns0::SERVER_ARRAY).array.size(), 1u);
}

// Indexes 0 and 1 are taken from the start, so the first new URI gets 2 and the next 3. The final
// size of 4 shows that the two repeated registrations added nothing.
TEST(Namespaces, RegisteringTheSameUriTwiceGivesOneIndex) {
  AddressSpace space;
  EXPECT_EQ(space.register_namespace("urn:a"), 2);
  EXPECT_EQ(space.register_namespace("urn:b"), 3);
  EXPECT_EQ(space.register_namespace("urn:a"), 2);
  EXPECT_EQ(space.register_namespace("http://opcfoundation.org/UA/"), 0);
  EXPECT_EQ(space.namespaces().size(), 4u);
}

// Objects is checked with contains() because it holds Server too; the children of PIC001 are
// compared as a full set.
TEST_F(LoopSpace, NewNodesHangWhereAskedWithTheirTypes) {
  EXPECT_EQ(folder.namespace_index, ns);
  EXPECT_NE(folder, object);
  EXPECT_TRUE(names_of(space, children(space, ns0(ns0::OBJECTS))).contains("LoopSimulator"));
  EXPECT_EQ(names_of(space, children(space, object)), (std::set<std::string>{"PV", "SP"}));
  EXPECT_EQ(space.type_definition(folder), ns0(ns0::FOLDER_TYPE));
  EXPECT_EQ(space.type_definition(object), ns0(ns0::BASE_OBJECT_TYPE));
  EXPECT_EQ(space.type_definition(pv), ns0(ns0::BASE_DATA_VARIABLE_TYPE));
  EXPECT_EQ(space.find(pv)->browse_name, (QualifiedName{ns, "PV"}));
}

// The refusals are, in order: a browse name already used under that parent, an unknown parent, a
// namespace index that was never registered (only 0 to 2 exist), and namespace 0, which is kept
// for the standard nodes. Names need to be unique only among the children of one parent, so a
// second PV under the folder is accepted.
TEST_F(LoopSpace, AddingNodesRefusesBadRequests) {
  EXPECT_THROW(space.add_variable(object, ns, "PV", 1.0, true), AddressSpaceError);
  EXPECT_THROW(space.add_object(NodeId(ns, 999u), ns, "X"), AddressSpaceError);
  EXPECT_THROW(space.add_folder(ns0(ns0::OBJECTS), 9, "X"), AddressSpaceError);
  EXPECT_THROW(space.add_folder(ns0(ns0::OBJECTS), 0, "X"), AddressSpaceError);
  EXPECT_NO_THROW(space.add_variable(folder, ns, "PV", 1.0, true));  // another parent
}

// PV is read-only for clients, yet write_value() changes it. The calls that throw name a node
// without a value, a variable that holds an array instead of one double, and an unknown node.
TEST_F(LoopSpace, OwnReadsAndWritesIgnoreAccessLevel) {
  space.write_value(pv, 4.55);
  EXPECT_EQ(space.read_value(pv), 4.55);
  EXPECT_EQ(space.read_value(sp), 5.0);
  EXPECT_THROW(space.read_value(object), AddressSpaceError);
  EXPECT_THROW(space.write_value(ns0(ns0::NAMESPACE_ARRAY), 1.0), AddressSpaceError);
  EXPECT_THROW(space.read_value(NodeId(ns, 999u)), AddressSpaceError);
}

// Goes through ids 0 to 28, one beyond each end of the sets, whose lowest id is 1 and highest 27.
// An attribute in the set must not read as bad; one outside it must give exactly
// BadAttributeIdInvalid. An attribute added to a node class needs its id in the set here.
TEST_F(LoopSpace, ReadGivesEachAttributeOrBadAttributeIdInvalid) {
  const std::set<std::uint32_t> variable{1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18, 19, 20, 27};
  const std::set<std::uint32_t> object_attrs{1, 2, 3, 4, 5, 6, 7, 12};
  const std::set<std::uint32_t> reference_type{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::set<std::uint32_t> data_type{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    NodeId node;
    const std::set<std::uint32_t>& good;
  };
  for (const Case& c : {Case{pv, variable}, Case{object, object_attrs}, Case{ns0(ns0::HAS_COMPONENT), reference_type},
                        Case{ns0(ns0::DOUBLE), data_type}}) {
    for (std::uint32_t attribute = 0; attribute <= 28; ++attribute) {
      const DataValue dv = space.read(c.node, attribute, TimestampsToReturn::NEITHER);
      if (c.good.contains(attribute)) {
        EXPECT_FALSE(dv.status_code().is_bad()) << c.node.to_string() << " attribute " << attribute;
      } else {
        EXPECT_EQ(dv.status_code(), StatusCode{status::BadAttributeIdInvalid})
            << c.node.to_string() << " attribute " << attribute;
      }
    }
  }
  auto read = [&](const NodeId& node, AttributeId attribute) {
    return space.read(node, static_cast<std::uint32_t>(attribute), TimestampsToReturn::NEITHER).value.value();
  };
  EXPECT_EQ(*read(pv, AttributeId::VALUE).get_if<double>(), 5.0);
  EXPECT_EQ(*read(pv, AttributeId::DATA_TYPE).get_if<NodeId>(), ns0(ns0::DOUBLE));
  EXPECT_EQ(*read(pv, AttributeId::VALUE_RANK).get_if<std::int32_t>(), -1);
  // The attribute exists for a scalar but holds a null value, which is different from
  // BadAttributeIdInvalid.
  EXPECT_TRUE(read(pv, AttributeId::ARRAY_DIMENSIONS).is_null());
  EXPECT_EQ(*read(pv, AttributeId::ACCESS_LEVEL).get_if<std::uint8_t>(), access_level::CURRENT_READ);
  EXPECT_EQ(*read(sp, AttributeId::USER_ACCESS_LEVEL).get_if<std::uint8_t>(),
            access_level::CURRENT_READ | access_level::CURRENT_WRITE);
  EXPECT_EQ(*read(pv, AttributeId::NODE_CLASS).get_if<std::int32_t>(), 2);
  EXPECT_EQ(read(ns0(ns0::DOUBLE), AttributeId::DISPLAY_NAME).get_if<LocalizedText>()->text, "Double");
  EXPECT_EQ(read(ns0(ns0::HAS_COMPONENT), AttributeId::INVERSE_NAME).get_if<LocalizedText>()->text, "ComponentOf");
  EXPECT_EQ(space.read(NodeId(ns, 999u), 1, TimestampsToReturn::NEITHER).status_code(),
            StatusCode{status::BadNodeIdUnknown});
}

TEST_F(LoopSpace, TimestampsOnlyWhereAsked) {
  const auto value = static_cast<std::uint32_t>(AttributeId::VALUE);
  const auto name = static_cast<std::uint32_t>(AttributeId::BROWSE_NAME);
  DataValue dv = space.read(pv, value, TimestampsToReturn::SOURCE);
  EXPECT_TRUE(dv.source_timestamp && !dv.server_timestamp);
  dv = space.read(pv, value, TimestampsToReturn::NEITHER);
  EXPECT_TRUE(!dv.source_timestamp && !dv.server_timestamp);
  // Only the Value attribute carries a source timestamp; for the browse name, BOTH yields the
  // server's alone.
  dv = space.read(pv, name, TimestampsToReturn::BOTH);
  EXPECT_TRUE(!dv.source_timestamp && dv.server_timestamp);
}

TEST_F(LoopSpace, ClientWritesAreCheckedInFull) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    NodeId node;
    std::uint32_t attribute;
    std::string range;
    Variant value;
    std::uint32_t expected;
  };
  // Rows aimed at SP differ from an accepted write in one respect, so each isolates one check.
  // 6.0f is refused although it would convert to a double exactly: types must match. The row for
  // STATE has an Int32, so its refusal comes from access and not from type.
  const std::vector<Case> cases{
      {"read-only variable", pv, 13, "", Variant(6.0), status::BadNotWritable},
      {"unknown node", NodeId(ns, 999u), 13, "", Variant(6.0), status::BadNodeIdUnknown},
      {"other attribute", sp, 4, "", Variant(LocalizedText{"", "x"}), status::BadNotWritable},
      {"attribute not of the class", object, 13, "", Variant(6.0), status::BadAttributeIdInvalid},
      {"attribute out of range", sp, 99, "", Variant(6.0), status::BadAttributeIdInvalid},
      {"index range", sp, 13, "0", Variant(6.0), status::BadWriteNotSupported},
      {"Float", sp, 13, "", Variant(6.0f), status::BadTypeMismatch},
      {"text", sp, 13, "", Variant("6.0"), status::BadTypeMismatch},
      {"no value", sp, 13, "", Variant{}, status::BadTypeMismatch},
      {"array", sp, 13, "", Variant::make_array(VariantType::DOUBLE, {6.0}), status::BadTypeMismatch},
      {"infinity", sp, 13, "", Variant(inf), status::BadOutOfRange},
      {"NaN", sp, 13, "", Variant(nan), status::BadOutOfRange},
      {"standard node", ns0(ns0::STATE), 13, "", Variant(std::int32_t{1}), status::BadNotWritable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(space.write(c.node, c.attribute, c.range, holding(c.value)), StatusCode{c.expected}) << c.what;
  }
  // Still 5.0 after the whole table, so no refused write left a trace. The accepted 6.5 that
  // follows shows SP was writable all along.
  EXPECT_EQ(space.read_value(sp), 5.0);
  EXPECT_EQ(space.write(sp, 13, "", holding(Variant(6.5))), StatusCode{status::Good});
  EXPECT_EQ(space.read_value(sp), 6.5);
}

// A bounded variable takes only what it accepts from clients; the server's own writes pass.
TEST_F(LoopSpace, ABoundedVariableRefusesClientsValuesOutsideItsBounds) {
  // NaN fails both comparisons, so the predicate rejects it without a test of its own. The bounds
  // themselves, -10 and 10, are accepted.
  const NodeId kp = space.add_variable(object, ns, "Kp", 0.25, true, [](double v) { return v >= -10.0 && v <= 10.0; });
  struct Case {
    double value;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{10.0, status::Good}, Case{-10.0, status::Good}, Case{1e308, status::BadOutOfRange},
                        Case{10.5, status::BadOutOfRange}, Case{-1e308, status::BadOutOfRange},
                        Case{std::numeric_limits<double>::quiet_NaN(), status::BadOutOfRange}}) {
    // Sets a known start for each row: without it the 10.0 accepted in the first row would still
    // be there when a later refusal is expected to leave 0.25.
    space.write_value(kp, 0.25);
    EXPECT_EQ(space.write(kp, 13, "", holding(Variant(c.value))), StatusCode{c.expected}) << c.value;
    EXPECT_EQ(space.read_value(kp), c.expected == status::Good ? c.value : 0.25) << c.value;
  }
  // The server's own write does not consult the predicate, so 50.0 is stored despite the bound of
  // 10.
  space.write_value(kp, 50.0);
  EXPECT_EQ(space.read_value(kp), 50.0);
}

}  // namespace
}  // namespace opcua
