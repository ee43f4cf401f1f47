/*
 * Turns the NodeId at the front of a message body into a number, and that number into a readable
 * name. A receiver calls decode_message_type first, compares the result with the
 * binary_encoding_id of the type it expects, and only then decodes the rest from the same decoder.
 * message_name is used for texts alone, so an id it doesn't know gives a generic word and not a
 * failure. Neither function keeps any state.
 */
#include "opcua/messages.hpp"

namespace opcua {

// Reading the NodeId moves the decoder past it, so this can be called once per body, before
// decode_message_body. A body that starts with numeric id 634 in namespace 0 gives 634, a
// ReadResponse. A string id, or a numeric one in another namespace, gives 0, which equals no
// binary_encoding_id declared in messages.hpp.
std::uint32_t decode_message_type(Decoder& d) {
  NodeId type;
  decode(d, type);
  return type.ns0_numeric().value_or(0);
}

// The labels are the constants of the structures themselves, so two messages given the same id by
// mistake stop the build here as duplicate cases. The result points to a string literal and stays
// valid for the whole run; callers must not free it. A new message needs its own case, or its
// errors will speak only of "message".
const char* message_name(std::uint32_t binary_encoding_id) {
  switch (binary_encoding_id) {
    case ServiceFault::binary_encoding_id:
      return "ServiceFault";
    case OpenSecureChannelRequest::binary_encoding_id:
      return "OpenSecureChannelRequest";
    case OpenSecureChannelResponse::binary_encoding_id:
      return "OpenSecureChannelResponse";
    case CloseSecureChannelRequest::binary_encoding_id:
      return "CloseSecureChannelRequest";
    case CloseSecureChannelResponse::binary_encoding_id:
      return "CloseSecureChannelResponse";
    case GetEndpointsRequest::binary_encoding_id:
      return "GetEndpointsRequest";
    case GetEndpointsResponse::binary_encoding_id:
      return "GetEndpointsResponse";
    case FindServersRequest::binary_encoding_id:
      return "FindServersRequest";
    case FindServersResponse::binary_encoding_id:
      return "FindServersResponse";
    case CreateSessionRequest::binary_encoding_id:
      return "CreateSessionRequest";
    case CreateSessionResponse::binary_encoding_id:
      return "CreateSessionResponse";
    case ActivateSessionRequest::binary_encoding_id:
      return "ActivateSessionRequest";
    case ActivateSessionResponse::binary_encoding_id:
      return "ActivateSessionResponse";
    case CloseSessionRequest::binary_encoding_id:
      return "CloseSessionRequest";
    case CloseSessionResponse::binary_encoding_id:
      return "CloseSessionResponse";
    case AnonymousIdentityToken::binary_encoding_id:
      return "AnonymousIdentityToken";
    case UserNameIdentityToken::binary_encoding_id:
      return "UserNameIdentityToken";
    case X509IdentityToken::binary_encoding_id:
      return "X509IdentityToken";
    case IssuedIdentityToken::binary_encoding_id:
      return "IssuedIdentityToken";
    case BrowseRequest::binary_encoding_id:
      return "BrowseRequest";
    case BrowseResponse::binary_encoding_id:
      return "BrowseResponse";
    case BrowseNextRequest::binary_encoding_id:
      return "BrowseNextRequest";
    case BrowseNextResponse::binary_encoding_id:
      return "BrowseNextResponse";
    case TranslateBrowsePathsToNodeIdsRequest::binary_encoding_id:
      return "TranslateBrowsePathsToNodeIdsRequest";
    case TranslateBrowsePathsToNodeIdsResponse::binary_encoding_id:
      return "TranslateBrowsePathsToNodeIdsResponse";
    case RegisterNodesRequest::binary_encoding_id:
      return "RegisterNodesRequest";
    case RegisterNodesResponse::binary_encoding_id:
      return "RegisterNodesResponse";
    case UnregisterNodesRequest::binary_encoding_id:
      return "UnregisterNodesRequest";
    case UnregisterNodesResponse::binary_encoding_id:
      return "UnregisterNodesResponse";
    case ReadRequest::binary_encoding_id:
      return "ReadRequest";
    case ReadResponse::binary_encoding_id:
      return "ReadResponse";
    case WriteRequest::binary_encoding_id:
      return "WriteRequest";
    case WriteResponse::binary_encoding_id:
      return "WriteResponse";
    // This also takes the 0 that decode_message_type returns for a foreign NodeId.
    default:
      return "message";
  }
}

}  // namespace opcua
