/*
 * Translates between the model's standard C++ types and the Qt types QML reads. The getters
 * compute their answer from the model at each call and keep no copy, so they are right whenever
 * the changed signal makes QML read them again. Calls from QML are checked or converted and passed
 * to the model, and the model's view callbacks come back out as signals. The bridge is registered
 * with the model for exactly its own lifetime.
 */
#include "app/ui/model_bridge.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

#include <ctime>

#include "app/model/relative_date.h"

namespace tavlio {
namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Seconds since 2001-01-01 UTC, like the device store's dates.
Date nowDate() {
  // The constant is the distance from the Unix epoch to 2001: 31 years with 8 leap days are 11323
  // days of 86400 seconds.
  return Date(std::time(nullptr)) - 978307200.0;
}

// A guess from the name alone, in any letter case: "Work iPad" counts as a tablet, one renamed
// "Kitchen" does not.
bool isTablet(const QString& name) {
  return name.contains(QStringLiteral("ipad"), Qt::CaseInsensitive) ||
         name.contains(QStringLiteral("tablet"), Qt::CaseInsensitive);
}

}  // namespace

// The model is given a plain pointer to this view, so the destructor must take it back.
ModelBridge::ModelBridge(std::shared_ptr<HostModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  model_->addView(this);
}

ModelBridge::~ModelBridge() {
  model_->removeView(this);
}

// Setup is looked at only when the status is none of connected, failed or starting, so a failure
// hides a missing setup. statusText() tests in an order with the same result; keep the two in
// step.
QString ModelBridge::statusKind() const {
  const HostStatus& s = model_->shownStatus();
  if (std::holds_alternative<StatusConnected>(s))
    return QStringLiteral("connected");
  if (std::holds_alternative<StatusFailed>(s))
    return QStringLiteral("failed");
  if (std::holds_alternative<StatusStarting>(s))
    return QStringLiteral("starting");
  return model_->needsSetup() ? QStringLiteral("setup") : QStringLiteral("ready");
}

QString ModelBridge::statusText() const {
  const HostStatus& s = model_->shownStatus();
  if (auto* c = std::get_if<StatusConnected>(&s))
    return QStringLiteral("In use by ") + q(displayName(c->deviceName));
  if (auto* f = std::get_if<StatusFailed>(&s))
    return q(f->message);
  if (std::holds_alternative<StatusStarting>(s))
    return QStringLiteral("Starting");
  return model_->needsSetup() ? QStringLiteral("Needs setup")
                              : QStringLiteral("Ready for your phone");
}

QString ModelBridge::connectedName() const {
  if (auto* c = std::get_if<StatusConnected>(&model_->shownStatus()))
    return q(displayName(c->deviceName));
  return {};
}

QVariantList ModelBridge::devices() const {
  QVariantList list;
  // Read once, so that all rows are dated against the same moment.
  Date now = nowDate();
  for (const auto& d : model_->pairedDevices()) {
    QVariantMap m;
    QString name = q(displayName(d.name));
    m[QStringLiteral("id")] = q(d.id);
    m[QStringLiteral("name")] = name;
    m[QStringLiteral("lastUsed")] = QStringLiteral("Last used ") + q(relativeDate(d.lastSeen, now));
    m[QStringLiteral("tablet")] = isTablet(name);
    list.push_back(m);
  }
  return list;
}

// Falls back to "phone" when no request is pending, so a sentence built around it still reads; the
// code and the id fall back to an empty string.
QString ModelBridge::pairingName() const {
  auto p = model_->pendingPairing();
  return p ? q(p->deviceName) : QStringLiteral("phone");
}

QString ModelBridge::pairingCode() const {
  auto p = model_->pendingPairing();
  return p ? q(p->code) : QString();
}

QString ModelBridge::pairingId() const {
  auto p = model_->pendingPairing();
  return p ? q(p->requestId) : QString();
}

QString ModelBridge::cameraViewer() const {
  return model_->cameraViewer() ? q(displayName(*model_->cameraViewer())) : QString();
}

QString ModelBridge::tailnetAddress() const {
  return model_->shownTailnetAddress() ? q(*model_->shownTailnetAddress()) : QString();
}

// Values outside 0 to 2 are ignored, since the cast would otherwise make a LockPolicy with no
// name.
void ModelBridge::setLockPolicy(int v) {
  if (v >= 0 && v <= 2)
    model_->setLockPolicy(LockPolicy(v));
}

void ModelBridge::setStayAvailable(int v) {
  if (v >= 0 && v <= 2)
    model_->setStayAvailable(StayAvailable(v));
}

// The id comes from the prompt, so the answer names the request that was shown, not whichever is
// pending by then.
void ModelBridge::answerPairing(const QString& requestId, bool approve) {
  model_->answerPairing(requestId.toStdString(), approve);
}

void ModelBridge::removeDevice(const QString& id) {
  model_->removeDevice(id.toStdString());
}

void ModelBridge::endSession() {
  model_->endSession();
}

// Blocks in the dialog until it closes. Cancelling gives an empty list, and then nothing is sent.
void ModelBridge::chooseFilesToSend() {
  QStringList files = QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Send to Phone"));
  std::vector<std::string> paths;
  for (const QString& f : files)
    paths.push_back(f.toStdString());
  if (!paths.empty())
    model_->sendFiles(paths);
}

void ModelBridge::copyText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

void ModelBridge::openLink(const QString& url) {
  QUrl u(url);
  // Only web pages are opened from here.
  if (u.scheme() == QStringLiteral("https"))
    QDesktopServices::openUrl(u);
}

void ModelBridge::quit() {
  emit quitAsked();
}

// The change signal goes first, so that the pairing name, code and id are up to date when the
// prompt opens.
void ModelBridge::pairingRequested() {
  emit changed();
  emit promptAsked();
}

// The prompt closes in the same way for a yes, a no or a withdrawn request, so the arguments are
// not used.
void ModelBridge::pairingAnswered(const std::string&, bool) {
  emit promptDone();
}

void ModelBridge::pairingWithdrawn(const std::string&) {
  emit promptDone();
}

bool ModelBridge::showPanel() {
  emit panelAsked();
  return true;
}

void ModelBridge::notice(const std::string& text) {
  emit noticeGiven(q(text));
}

}  // namespace tavlio
