/*
 * Translates raw bytes to MessageType values and those values to their names. One catalogue lists
 * each type with its name, and a table built from it at compile time maps a byte to its catalogue
 * row. Both lookups go through that table, so they take constant time and agree on which types
 * exist. All data is constant, so calls need no setup or locking.
 */
#include "protocol/message_type.h"

#include <array>

namespace tavlio {

namespace {

struct Entry {
  MessageType type;
  std::string_view name;
};

// kMessageTypeCount must equal the number of rows: extra rows don't compile, and missing ones
// would become zero-filled entries that claim byte 0. Row order is free, since lookups go by the
// type's byte.
constexpr std::array<Entry, kMessageTypeCount> kCatalogue = {{
    {MessageType::clientHello, "clientHello"},
    {MessageType::hostHello, "hostHello"},
    {MessageType::clientProof, "clientProof"},
    {MessageType::handshakeFailed, "handshakeFailed"},
    {MessageType::sealed, "sealed"},
    {MessageType::sessionConfig, "sessionConfig"},
    {MessageType::input, "input"},
    {MessageType::ping, "ping"},
    {MessageType::requestKeyframe, "requestKeyframe"},
    {MessageType::requestApps, "requestApps"},
    {MessageType::activateApp, "activateApp"},
    {MessageType::bringWindowsHere, "bringWindowsHere"},
    {MessageType::performAppAction, "performAppAction"},
    {MessageType::pressControl, "pressControl"},
    {MessageType::requestScreenshot, "requestScreenshot"},
    {MessageType::listFolder, "listFolder"},
    {MessageType::requestFile, "requestFile"},
    {MessageType::cameraStart, "cameraStart"},
    {MessageType::cameraStop, "cameraStop"},
    {MessageType::cameraKeyframe, "cameraKeyframe"},
    {MessageType::cameraPhoto, "cameraPhoto"},
    {MessageType::clipboard, "clipboard"},
    {MessageType::goodbye, "goodbye"},
    {MessageType::fileOffer, "fileOffer"},
    {MessageType::fileChunk, "fileChunk"},
    {MessageType::fileEnd, "fileEnd"},
    {MessageType::authorized, "authorized"},
    {MessageType::streamInfo, "streamInfo"},
    {MessageType::videoFormat, "videoFormat"},
    {MessageType::videoFrame, "videoFrame"},
    {MessageType::audioFormat, "audioFormat"},
    {MessageType::audioChunk, "audioChunk"},
    {MessageType::pong, "pong"},
    {MessageType::appList, "appList"},
    {MessageType::notice, "notice"},
    {MessageType::pointer, "pointer"},
    {MessageType::textFocus, "textFocus"},
    {MessageType::probeResult, "probeResult"},
    {MessageType::appActions, "appActions"},
    {MessageType::macAlert, "macAlert"},
    {MessageType::windowControls, "windowControls"},
    {MessageType::macStatus, "macStatus"},
    {MessageType::folderListing, "folderListing"},
    {MessageType::cameraStatus, "cameraStatus"},
    {MessageType::cameraFormat, "cameraFormat"},
    {MessageType::cameraFrame, "cameraFrame"},
    {MessageType::cameraMotion, "cameraMotion"},
}};

// Maps each possible byte to a catalogue row, or -1 for none. int8_t limits the catalogue to 128
// rows, the last being 127.
struct ByteTable {
  std::array<int8_t, 256> index{};
  constexpr ByteTable() {
    // Zero can't mean "none" because row 0 is a real entry, clientHello, so every slot is set to
    // -1 before the rows are filled in.
    for (auto& i : index)
      i = -1;
    for (size_t i = 0; i < kCatalogue.size(); ++i)
      index[uint8_t(kCatalogue[i].type)] = int8_t(i);
  }
};
constexpr ByteTable kByteTable;

}  // namespace

// A uint8_t can't exceed 255, so any input byte is a valid index into the 256 slots. Bytes outside
// the catalogue give nullopt instead of an unlisted enum value.
std::optional<MessageType> messageTypeFromByte(uint8_t byte) {
  int8_t i = kByteTable.index[byte];
  if (i < 0)
    return std::nullopt;
  return kCatalogue[size_t(i)].type;
}

// Also accepts a value cast from an unlisted byte and returns "unknown" for it. The views point at
// string literals, so they stay valid for the whole run.
std::string_view messageTypeName(MessageType type) {
  int8_t i = kByteTable.index[uint8_t(type)];
  return i < 0 ? std::string_view("unknown") : kCatalogue[size_t(i)].name;
}

}  // namespace tavlio
