// ModelBridge: the application model as the QML windows see it, a view of HostModel. Properties
// read the model (one change signal for all); writes and invokables go to the model. It also
// turns the model's requests (show the prompt, the panel, onboarding) into signals the windows
// answer. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include "app/model/host_model.h"

namespace tavlio {

// A QObject that wraps the model for QML and is at the same time one of the model's views. QML
// reads properties and calls the invokables; each of these goes straight to the model or raises a
// signal. The setters emit nothing themselves: the windows learn of a new value when the model
// calls modelChanged(), which raises the one signal all properties share, so every binding is read
// again. A new property therefore needs only a getter and the same NOTIFY, as long as the model
// reports its changes.
class ModelBridge : public QObject, public HostModelView {
  Q_OBJECT
  Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString connectedName READ connectedName NOTIFY changed)
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(bool hasScreenRecording READ hasScreenRecording NOTIFY changed)
  Q_PROPERTY(bool hasAccessibility READ hasAccessibility NOTIFY changed)
  Q_PROPERTY(bool accessibilityBus READ accessibilityBus NOTIFY changed)
  Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY changed)
  Q_PROPERTY(bool needsSetup READ needsSetup NOTIFY changed)
  Q_PROPERTY(bool pairingActive READ pairingActive NOTIFY changed)
  Q_PROPERTY(QString pairingName READ pairingName NOTIFY changed)
  Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY changed)
  Q_PROPERTY(QString pairingId READ pairingId NOTIFY changed)
  Q_PROPERTY(QString cameraViewer READ cameraViewer NOTIFY changed)
  Q_PROPERTY(QString tailnetAddress READ tailnetAddress NOTIFY changed)
  Q_PROPERTY(bool anywhereAvailable READ anywhereAvailable NOTIFY changed)
  Q_PROPERTY(bool isOnlineAnywhere READ isOnlineAnywhere NOTIFY changed)
  Q_PROPERTY(bool updatesAvailable READ updatesAvailable NOTIFY changed)
  Q_PROPERTY(bool acceptNewDevices READ acceptNewDevices WRITE setAcceptNewDevices NOTIFY changed)
  Q_PROPERTY(int lockPolicy READ lockPolicy WRITE setLockPolicy NOTIFY changed)
  Q_PROPERTY(bool silenceMac READ silenceMac WRITE setSilenceMac NOTIFY changed)
  Q_PROPERTY(
      bool connectFromAnywhere READ connectFromAnywhere WRITE setConnectFromAnywhere NOTIFY changed)
  Q_PROPERTY(int stayAvailable READ stayAvailable WRITE setStayAvailable NOTIFY changed)
  Q_PROPERTY(bool lidClosedMode READ lidClosedMode WRITE setLidClosedMode NOTIFY changed)
  Q_PROPERTY(QString lidSummary READ lidSummary NOTIFY changed)
  Q_PROPERTY(
      bool allowCameraViewing READ allowCameraViewing WRITE setAllowCameraViewing NOTIFY changed)
  Q_PROPERTY(bool notifyOnConnect READ notifyOnConnect WRITE setNotifyOnConnect NOTIFY changed)
  Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY changed)

 public:
  explicit ModelBridge(std::shared_ptr<HostModel> model, QObject* parent = nullptr);
  // Takes this view out of the model, which would otherwise go on calling a destroyed object.
  ~ModelBridge() override;

  // One of "connected", "failed", "starting", "setup" or "ready". QML compares these strings, so
  // they must change together with the windows.
  QString statusKind() const;
  QString statusText() const;
  // Empty unless a device is connected.
  QString connectedName() const;
  // One map per paired device with the keys id, name, lastUsed and tablet. The list is built anew
  // at each read, so a delegate should not hold on to an old one.
  QVariantList devices() const;
  bool hasScreenRecording() const { return model_->hasScreenRecording(); }
  bool hasAccessibility() const { return model_->hasAccessibility(); }
  bool accessibilityBus() const { return model_->accessibilityBus(); }
  bool cameraAvailable() const { return model_->cameraAvailable(); }
  bool needsSetup() const { return model_->needsSetup(); }
  // Whether there is a request at all; pairingName() cannot tell, as it gives a word even without
  // one.
  bool pairingActive() const { return model_->pairingRequest().has_value(); }
  QString pairingName() const;
  QString pairingCode() const;
  QString pairingId() const;
  // Empty when nobody is viewing the camera.
  QString cameraViewer() const;
  // Empty when the model has no address to show.
  QString tailnetAddress() const;
  bool anywhereAvailable() const { return model_->anywhereAvailable(); }
  bool isOnlineAnywhere() const { return model_->isOnlineAnywhere(); }
  bool updatesAvailable() const { return model_->updatesAvailable(); }
  bool acceptNewDevices() const { return model_->acceptNewDevices(); }
  void setAcceptNewDevices(bool v) { model_->setAcceptNewDevices(v); }
  // Enums cross into QML as plain integers, so the order of the LockPolicy values is part of what
  // the windows rely on.
  int lockPolicy() const { return int(model_->lockPolicy()); }
  // Accepts 0 to 2 and ignores the rest, leaving the old policy in force.
  void setLockPolicy(int v);
  bool silenceMac() const { return model_->silenceMac(); }
  void setSilenceMac(bool v) { model_->setSilenceMac(v); }
  bool connectFromAnywhere() const { return model_->connectFromAnywhere(); }
  void setConnectFromAnywhere(bool v) { model_->setConnectFromAnywhere(v); }
  int stayAvailable() const { return int(model_->stayAvailable()); }
  // The same range rule as setLockPolicy().
  void setStayAvailable(int v);
  bool lidClosedMode() const { return model_->lidClosedMode(); }
  void setLidClosedMode(bool v) { model_->setLidClosedMode(v); }
  QString lidSummary() const { return QString::fromStdString(model_->lidSummary()); }
  bool allowCameraViewing() const { return model_->allowCameraViewing(); }
  void setAllowCameraViewing(bool v) { model_->setAllowCameraViewing(v); }
  bool notifyOnConnect() const { return model_->notifyOnConnect(); }
  void setNotifyOnConnect(bool v) { model_->setNotifyOnConnect(v); }
  bool openAtLogin() const { return model_->openAtLogin(); }
  void setOpenAtLogin(bool v) { model_->setOpenAtLogin(v); }

  // Pass the pairingId that was read when the prompt opened.
  Q_INVOKABLE void answerPairing(const QString& requestId, bool approve);
  // Takes the id from the devices list, not the shown name.
  Q_INVOKABLE void removeDevice(const QString& id);
  Q_INVOKABLE void endSession();
  // Opens a modal file dialog and returns after it closes, so the caller in QML waits for it.
  Q_INVOKABLE void chooseFilesToSend();
  Q_INVOKABLE void checkForUpdates() { model_->checkForUpdates(); }
  Q_INVOKABLE void stopCameraViewing() { model_->stopCameraViewing(); }
  Q_INVOKABLE void enableAccessibilityBus() { model_->enableAccessibilityBus(); }
  Q_INVOKABLE void setPermissionPolling(bool on) { model_->setPermissionPolling(on); }
  Q_INVOKABLE void refresh() { model_->refresh(); }
  // Raises the same signal as the model's showOnboarding(), so the windows need one handler for
  // both ways in.
  Q_INVOKABLE void openOnboarding() { emit onboardingAsked(); }
  Q_INVOKABLE void copyText(const QString& text);
  // Opens https links only.
  Q_INVOKABLE void openLink(const QString& url);
  // Ends nothing by itself: it raises quitAsked, and whoever listens decides how to shut down.
  Q_INVOKABLE void quit();

  // HostModelView
  void modelChanged() override { emit changed(); }
  // Raises changed and then promptAsked, in that order.
  void pairingRequested() override;
  void pairingAnswered(const std::string& deviceName, bool approved) override;
  void pairingWithdrawn(const std::string& deviceName) override;
  // Returns true whether or not a window answers the signal.
  bool showPanel() override;
  void showOnboarding() override { emit onboardingAsked(); }
  void notice(const std::string& text) override;

 signals:
  // Shared by all properties: one emission makes QML read every bound getter again, so the getters
  // should stay cheap.
  void changed();
  void promptAsked();
  // The request was answered or withdrawn; carries no outcome.
  void promptDone();
  void panelAsked();
  void onboardingAsked();
  void noticeGiven(const QString& text);
  void quitAsked();

 private:
  // Shared ownership keeps the model alive until the destructor has unregistered from it.
  std::shared_ptr<HostModel> model_;
};

}  // namespace tavlio
