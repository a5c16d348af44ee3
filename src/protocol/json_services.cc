// JSON form of the Mac services records: apps, folders and files, clipboard, notices, status.
#include "protocol/json_records.h"

namespace tavlio::wire {

// Members are written straight into out as the chain advances, so on false those before the
// failing key already hold new values. Callers must use out only after true. An absent or null
// icon clears out.icon, so nothing stale survives in a reused record.
bool readValue(const Json& v, AppInfo& out) {
  return ObjectReader(v)
      .field("pid", out.pid)
      .field("name", out.name)
      .field("bundleID", out.bundleID)
      .optionalField("icon", out.icon)
      .field("isActive", out.isActive)
      .ok();
}
// An empty icon leaves the key out instead of writing null; the reader takes both as absent. The
// other keys must be written unconditionally because the reader requires them.
Json toJson(const AppInfo& r) {
  return ObjectWriter()
      .field("pid", r.pid)
      .field("name", r.name)
      .field("bundleID", r.bundleID)
      .optionalField("icon", r.icon)
      .field("isActive", r.isActive)
      .take();
}

bool readValue(const Json& v, AppActivation& out) {
  return ObjectReader(v).field("pid", out.pid).ok();
}
Json toJson(const AppActivation& r) {
  return ObjectWriter().field("pid", r.pid).take();
}

bool readValue(const Json& v, AppAction& out) {
  return ObjectReader(v)
      .field("index", out.index)
      .field("title", out.title)
      .field("menu", out.menu)
      .field("shortcut", out.shortcut)
      .ok();
}
Json toJson(const AppAction& r) {
  return ObjectWriter()
      .field("index", r.index)
      .field("title", r.title)
      .field("menu", r.menu)
      .field("shortcut", r.shortcut)
      .take();
}

// field() picks the readValue overload by the member's type, so nested values go through their own
// readers. A failure deep inside one of them stops this chain too and rejects the whole record.
bool readValue(const Json& v, AppActions& out) {
  return ObjectReader(v)
      .field("app", out.app)
      .field("generation", out.generation)
      .field("actions", out.actions)
      .ok();
}
Json toJson(const AppActions& r) {
  return ObjectWriter()
      .field("app", r.app)
      .field("generation", r.generation)
      .field("actions", r.actions)
      .take();
}

// The keys repeat "generation" from AppActions and "index" from AppAction. Neither value is
// compared with an earlier list here; that takes state this codec doesn't hold.
bool readValue(const Json& v, AppActionRequest& out) {
  return ObjectReader(v).field("generation", out.generation).field("index", out.index).ok();
}
Json toJson(const AppActionRequest& r) {
  return ObjectWriter().field("generation", r.generation).field("index", r.index).take();
}

bool readValue(const Json& v, FolderRequest& out) {
  return ObjectReader(v).field("path", out.path).ok();
}
Json toJson(const FolderRequest& r) {
  return ObjectWriter().field("path", r.path).take();
}

// "size" is required whatever isFolder says, so an entry for a folder without it is refused. Only
// "modified" may be missing.
bool readValue(const Json& v, FolderEntry& out) {
  return ObjectReader(v)
      .field("name", out.name)
      .field("path", out.path)
      .field("isFolder", out.isFolder)
      .field("size", out.size)
      .optionalField("modified", out.modified)
      .ok();
}
Json toJson(const FolderEntry& r) {
  return ObjectWriter()
      .field("name", r.name)
      .field("path", r.path)
      .field("isFolder", r.isFolder)
      .field("size", r.size)
      .optionalField("modified", r.modified)
      .take();
}

// "error" adds to the listing and doesn't replace it: path, name and entries must be present even
// when an error is reported, or the message is lost with the rejected record.
bool readValue(const Json& v, FolderListing& out) {
  return ObjectReader(v)
      .field("path", out.path)
      .field("name", out.name)
      .optionalField("parent", out.parent)
      .field("entries", out.entries)
      .optionalField("error", out.error)
      .ok();
}
// parent and error are left out independently of each other, while entries is written even when it
// has no elements, because the reader insists on the key.
Json toJson(const FolderListing& r) {
  return ObjectWriter()
      .field("path", r.path)
      .field("name", r.name)
      .optionalField("parent", r.parent)
      .field("entries", r.entries)
      .optionalField("error", r.error)
      .take();
}

// A FileRequest and a FolderRequest look identical in JSON, {"path":...}. Nothing in the text
// names the record, so the caller must already know which type to read.
bool readValue(const Json& v, FileRequest& out) {
  return ObjectReader(v).field("path", out.path).ok();
}
Json toJson(const FileRequest& r) {
  return ObjectWriter().field("path", r.path).take();
}

bool readValue(const Json& v, FileOffer& out) {
  return ObjectReader(v).field("id", out.id).field("name", out.name).field("size", out.size).ok();
}
Json toJson(const FileOffer& r) {
  return ObjectWriter().field("id", r.id).field("name", r.name).field("size", r.size).take();
}

// Shares the "id" key with FileOffer but has no name or size. Since unknown keys are ignored, this
// reader would also accept the JSON of a FileOffer.
bool readValue(const Json& v, FileEnd& out) {
  return ObjectReader(v).field("id", out.id).ok();
}
Json toJson(const FileEnd& r) {
  return ObjectWriter().field("id", r.id).take();
}

// pasteNow has no default: an item that carries only text is refused, not taken as false.
bool readValue(const Json& v, ClipboardItem& out) {
  return ObjectReader(v).field("text", out.text).field("pasteNow", out.pasteNow).ok();
}
Json toJson(const ClipboardItem& r) {
  return ObjectWriter().field("text", r.text).field("pasteNow", r.pasteNow).take();
}

bool readValue(const Json& v, Notice& out) {
  return ObjectReader(v).field("kind", out.kind).field("message", out.message).ok();
}
Json toJson(const Notice& r) {
  return ObjectWriter().field("kind", r.kind).field("message", r.message).take();
}

bool readValue(const Json& v, MacAlert& out) {
  return ObjectReader(v).field("kind", out.kind).field("active", out.active).ok();
}
Json toJson(const MacAlert& r) {
  return ObjectWriter().field("kind", r.kind).field("active", r.active).take();
}

// Optional means the key may be absent or null, not that any value will do: a battery of the wrong
// type still fails the whole status. The six keys read with field() must all be there.
bool readValue(const Json& v, MacStatus& out) {
  return ObjectReader(v)
      .optionalField("battery", out.battery)
      .field("onPower", out.onPower)
      .field("lidClosed", out.lidClosed)
      .field("lidMode", out.lidMode)
      .field("tooWarm", out.tooWarm)
      .field("sleepsAt", out.sleepsAt)
      .field("warnsAt", out.warnsAt)
      .optionalField("wakeAddress", out.wakeAddress)
      .optionalField("lanAddress", out.lanAddress)
      .ok();
}
// Must stay in step with the reader on which keys are optional. Switching a field() here to
// optionalField() would produce statuses that the reader refuses whenever the value is absent.
Json toJson(const MacStatus& r) {
  return ObjectWriter()
      .optionalField("battery", r.battery)
      .field("onPower", r.onPower)
      .field("lidClosed", r.lidClosed)
      .field("lidMode", r.lidMode)
      .field("tooWarm", r.tooWarm)
      .field("sleepsAt", r.sleepsAt)
      .field("warnsAt", r.warnsAt)
      .optionalField("wakeAddress", r.wakeAddress)
      .optionalField("lanAddress", r.lanAddress)
      .take();
}

// {"state":...} alone is enough. The missing message then resets out.message, so text from an
// earlier status doesn't linger in a reused object.
bool readValue(const Json& v, CameraStatus& out) {
  return ObjectReader(v).field("state", out.state).optionalField("message", out.message).ok();
}
Json toJson(const CameraStatus& r) {
  return ObjectWriter().field("state", r.state).optionalField("message", r.message).take();
}

}  // namespace tavlio::wire
