// Reading the CLIPBOARD selection from its owner: TARGETS, the text, and INCR transfers.
#include <algorithm>
#include <climits>

#include "platform/linux/clipboard/x11_pasteboard_impl.h"

namespace tavlio {
namespace {

// Bytes of a property value as Xlib returns it: 32-bit items are longs in memory.
size_t valueBytes(int format, unsigned long items) {
  // On a system with 8-byte longs, three 32-bit items take 24 bytes here, not 12.
  switch (format) {
    case 32:
      return items * sizeof(long);
    case 16:
      return items * sizeof(short);
    default:
      return items;
  }
}

// Each byte from 0x80 up becomes two: 0xE9 turns into 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// Asks the owner to store the selection, as `target`, in a property of our window, then reads it.
// The result is empty on a timeout, a refusal (property None) or a failed read.
std::optional<X11Pasteboard::Impl::Converted> X11Pasteboard::Impl::convert(Atom target) {
  XConvertSelection(display, atoms.clipboard, target, atoms.property, window, CurrentTime);
  XEvent event;
  bool answered = waitFor(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window &&
               e.xselection.selection == atoms.clipboard;
      },
      event, kOwnerTimeoutMs);
  if (!answered || event.xselection.property == None)
    return std::nullopt;

  auto take = [&](Converted& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units and is large enough to fetch the value in one call. Reading
    // also deletes the property, which tells an INCR owner to send the next piece.
    if (XGetWindowProperty(display, window, atoms.property, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success)
      return false;
    out.type = type;
    out.format = format;
    out.bytes.assign(reinterpret_cast<const char*>(data), data ? valueBytes(format, items) : 0);
    if (data)
      XFree(data);
    return true;
  };
  Converted first;
  if (!take(first))
    return std::nullopt;
  // An INCR value holds only a size, so it is dropped; reading it has already started the
  // transfer.
  if (first.type != atoms.incr)
    return first;

  // INCR: the owner writes pieces, each after we deleted the last; an empty piece ends it.
  Converted whole;
  for (;;) {
    // Our own deletions raise PropertyNotify as well, hence the test for a new value. The time
    // limit applies to each piece; when one is late, the text gathered so far is discarded.
    bool more = waitFor(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window &&
                 e.xproperty.atom == atoms.property && e.xproperty.state == PropertyNewValue;
        },
        event, kOwnerTimeoutMs);
    if (!more)
      return std::nullopt;
    Converted piece;
    if (!take(piece))
      return std::nullopt;
    if (piece.bytes.empty()) {
      whole.type = piece.type;
      // A format of 0 becomes 8, the one readString() accepts.
      whole.format = piece.format == 0 ? 8 : piece.format;
      return whole;
    }
    whole.bytes += piece.bytes;
  }
}

std::vector<std::string> X11Pasteboard::Impl::readTypes() {
  std::vector<Atom> targets;
  // Our own text needs no conversion through the server.
  if (ownsSelection()) {
    targets = ownTargets();
  } else {
    auto converted = convert(atoms.targets);
    if (!converted || converted->format != 32)
      return {};
    const Atom* list = reinterpret_cast<const Atom*>(converted->bytes.data());
    // The items are longs in memory, as valueBytes() counts them, and so is Atom.
    targets.assign(list, list + converted->bytes.size() / sizeof(Atom));
  }
  std::vector<std::string> names;
  bool hinted = false;
  for (Atom target : targets) {
    if (target == None)
      continue;
    // Held back from the names, since its value has to be fetched first.
    if (target == atoms.hint) {
      hinted = true;
      continue;
    }
    if (char* name = XGetAtomName(display, target)) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  // A password manager's hint counts only when it says "secret".
  if (hinted) {
    auto hint = convert(atoms.hint);
    if (hint) {
      std::string value = hint->bytes;
      // Some owners end the value with a newline or a NUL, so "secret\n" counts too.
      while (!value.empty() && (value.back() == '\n' || value.back() == '\0'))
        value.pop_back();
      if (value == "secret")
        names.emplace_back(kPasswordManagerHintType);
    }
  }
  return names;
}

std::optional<std::string> X11Pasteboard::Impl::readString() {
  if (ownsSelection())
    return *owned;
  // UTF-8 targets come first, and Latin-1 is the last resort. A refusal or a format other than 8
  // moves on to the next.
  for (Atom target : {atoms.utf8, atoms.textPlainUtf8, Atom(XA_STRING)}) {
    auto converted = convert(target);
    if (!converted || converted->format != 8)
      continue;
    // The type the owner reports decides, not the target that was asked for.
    if (converted->type == XA_STRING)
      return latin1ToUtf8(converted->bytes);
    return converted->bytes;
  }
  return std::nullopt;
}

}  // namespace tavlio
