/*
 * Builds the Qt side of the host and ties it to the application model. create() sets up the
 * process-wide Qt settings, the application object and then the main queue; attach() makes the
 * model's bridge, loads the QML windows over it and, where a tray exists, the tray icon and its
 * menu. From then on the bridge's signals drive everything: a change redraws the tray, a notice
 * pops up from it, and a quit request goes to onQuit. run() blocks in the event loop until stop()
 * ends it through the queue.
 */
#include "app/ui/desktop_ui.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "app/model/tray_icon.h"
#include "app/ui/model_bridge.h"
#include "app/ui/qt_main_queue.h"

namespace tavlio {
namespace {

// The tray icons, drawn here so that the program needs no icon theme; a theme that has icons
// of these names wins.
QIcon drawIcon(TrayIcon which) {
  // One pixmap for each common tray and window size, so that Qt can pick a near match instead of
  // scaling a single drawing. Coordinates are fractions of the side: 0.5 is the middle at any
  // size.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink(230, 230, 230);
    // The stroke grows with the icon: about 1.1 pixels at 16 and 4.6 at 64. The floor of one pixel
    // would only matter below 14.
    QPen pen(ink, qMax(1.0, size / 14.0));
    p.setPen(pen);
    const double s = size;
    if (which == TrayIcon::camera) {
      QRectF body(s * 0.12, s * 0.3, s * 0.52, s * 0.4);
      p.setBrush(ink);
      p.drawRoundedRect(body, s * 0.06, s * 0.06);
      QPainterPath lens;
      lens.moveTo(s * 0.66, s * 0.45);
      lens.lineTo(s * 0.88, s * 0.32);
      lens.lineTo(s * 0.88, s * 0.68);
      lens.lineTo(s * 0.66, s * 0.55);
      lens.closeSubpath();
      p.drawPath(lens);
    } else {
      // The idle phone is centred: 0.32 plus half its width of 0.36 is 0.5.
      double left = which == TrayIcon::connected ? s * 0.3 : s * 0.32;
      QRectF phone(left, s * 0.1, s * 0.36, s * 0.8);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(phone, s * 0.08, s * 0.08);
      p.drawLine(QPointF(left + s * 0.13, s * 0.8), QPointF(left + s * 0.23, s * 0.8));
      if (which == TrayIcon::connected) {
        QRectF inner(s * 0.0, s * 0.25, s * 1.0, s * 0.5);
        QRectF outer(-s * 0.1, s * 0.15, s * 1.2, s * 0.7);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 150 and spanning 60 gives 150 to 210 degrees, the left side; starting at -30
        // gives the right side.
        p.drawArc(inner.adjusted(s * 0.08, 0, -s * 0.08, 0), 150 * 16, 60 * 16);
        p.drawArc(inner.adjusted(s * 0.08, 0, -s * 0.08, 0), -30 * 16, 60 * 16);
        p.drawArc(outer, 150 * 16, 60 * 16);
        p.drawArc(outer, -30 * 16, 60 * 16);
      }
    }
    // Painting must end before the pixmap is handed to the icon, which keeps its own copy.
    p.end();
    icon.addPixmap(pixmap);
  }
  return QIcon::fromTheme(QString::fromLatin1(trayIconName(which)), icon);
}

QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(40, 41, 44));
  p.setColor(QPalette::WindowText, QColor(232, 232, 232));
  p.setColor(QPalette::Base, QColor(30, 31, 33));
  p.setColor(QPalette::AlternateBase, QColor(50, 51, 54));
  p.setColor(QPalette::Text, QColor(232, 232, 232));
  p.setColor(QPalette::Button, QColor(56, 57, 61));
  p.setColor(QPalette::ButtonText, QColor(232, 232, 232));
  p.setColor(QPalette::Highlight, QColor(53, 132, 228));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
  p.setColor(QPalette::ToolTipBase, QColor(56, 57, 61));
  p.setColor(QPalette::ToolTipText, QColor(232, 232, 232));
  p.setColor(QPalette::Light, QColor(80, 81, 86));
  p.setColor(QPalette::Midlight, QColor(66, 67, 71));
  p.setColor(QPalette::Mid, QColor(36, 37, 40));
  p.setColor(QPalette::Dark, QColor(24, 25, 27));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  return p;
}

// The desktop's colour preference: TAVLIO_COLOR_SCHEME=dark|light, else the GTK_THEME name
// ("...:dark"), else the palette Qt found.
std::optional<bool> preferDark() {
  // Any other value, such as "auto" or "Dark" with a capital, falls through to GTK_THEME.
  if (const char* scheme = std::getenv("TAVLIO_COLOR_SCHEME")) {
    if (std::strcmp(scheme, "dark") == 0)
      return true;
    if (std::strcmp(scheme, "light") == 0)
      return false;
  }
  // Needs the colon form: "Adwaita:dark" matches, "Adwaita-dark" does not.
  if (const char* gtk = std::getenv("GTK_THEME"); gtk && std::strstr(gtk, ":dark"))
    return true;
  // No answer is not the same as light: create() then leaves the palette as Qt set it.
  return std::nullopt;
}

}  // namespace

// Members are destroyed in reverse order, so the application object, declared first, outlives
// every other Qt object here.
struct DesktopUi::Impl {
  std::unique_ptr<QApplication> app;
  std::shared_ptr<QtMainQueue> queue;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::unique_ptr<ModelBridge> bridge;
  std::unique_ptr<QSystemTrayIcon> tray;
  std::unique_ptr<QMenu> menu;
  std::shared_ptr<HostModel> model;
  // What the tray shows now, so that the icon is set again only when it differs. It starts as idle
  // because attach() makes the tray with the idle icon.
  TrayIcon shownIcon = TrayIcon::idle;
  // Indexed by the integer value of TrayIcon, so its values must stay within 0 to 2.
  QIcon icons[3];
};

DesktopUi::DesktopUi() : impl_(std::make_unique<Impl>()) {}

// The order matters. The QML engine goes first because its windows refer to the bridge; the bridge
// goes next, which leaves the model's views and ends the connections whose handlers use the tray;
// the tray goes before the menu, which it points to but does not own.
DesktopUi::~DesktopUi() {
  if (impl_->tray)
    impl_->tray->hide();
  impl_->engine.reset();
  impl_->bridge.reset();
  impl_->tray.reset();
  impl_->menu.reset();
}

// The platform, style and names are set before the application object is made, since its
// constructor picks the platform plugin. QApplication keeps the reference to argc, so argc and
// argv must live as long as it does.
std::unique_ptr<DesktopUi> DesktopUi::create(int& argc, char** argv) {
  std::unique_ptr<DesktopUi> ui(new DesktopUi());
  // The X11 platform plugin: this host drives an X11 session.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("Tavlio"));
  QApplication::setDesktopFileName(QStringLiteral("tavlio"));
  ui->impl_->app = std::make_unique<QApplication>(argc, argv);
  // Closing the panel must not end the host, which goes on serving from the tray.
  QApplication::setQuitOnLastWindowClosed(false);
  if (auto dark = preferDark())
    QApplication::setPalette(*dark ? darkPalette() : QApplication::style()->standardPalette());
  // Made after the application object, which becomes the parent of the queue's context object.
  ui->impl_->queue = QtMainQueue::create();
  return ui;
}

std::shared_ptr<SerialQueue> DesktopUi::mainQueue() const {
  return impl_->queue;
}

void DesktopUi::attach(std::shared_ptr<HostModel> model) {
  Impl& m = *impl_;
  m.model = model;
  m.bridge = std::make_unique<ModelBridge>(model);
  for (TrayIcon t : {TrayIcon::idle, TrayIcon::connected, TrayIcon::camera})
    m.icons[int(t)] = drawIcon(t);
  QApplication::setWindowIcon(m.icons[int(TrayIcon::idle)]);

  bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  // Both context properties are set before load(), so that bindings in Main.qml find them when
  // they are first evaluated.
  m.engine = std::make_unique<QQmlApplicationEngine>();
  m.engine->rootContext()->setContextProperty(QStringLiteral("host"), m.bridge.get());
  m.engine->rootContext()->setContextProperty(QStringLiteral("trayAvailable"), trayAvailable);
  m.engine->load(QUrl(QStringLiteral("qrc:/tavlio/Main.qml")));

  ModelBridge* bridge = m.bridge.get();
  QObject::connect(bridge, &ModelBridge::promptAsked, [] { QApplication::beep(); });
  // onQuit is looked up when the signal comes, so it may be set after attach().
  QObject::connect(bridge, &ModelBridge::quitAsked, [this] {
    if (onQuit)
      onQuit();
  });
  // Tray handlers are connected only here, so they can use m.tray without a check.
  if (trayAvailable) {
    m.tray = std::make_unique<QSystemTrayIcon>(m.icons[int(TrayIcon::idle)]);
    m.tray->setToolTip(QStringLiteral("Tavlio"));
    m.menu = std::make_unique<QMenu>();
    QObject::connect(m.menu->addAction(QStringLiteral("Open Tavlio")), &QAction::triggered,
                     [bridge] { bridge->showPanel(); });
    QObject::connect(m.menu->addAction(QStringLiteral("Quit Tavlio")), &QAction::triggered,
                     [bridge] { bridge->quit(); });
    m.tray->setContextMenu(m.menu.get());
    QObject::connect(
        m.tray.get(), &QSystemTrayIcon::activated,
        [bridge](QSystemTrayIcon::ActivationReason reason) {
          // Only a click or a double click opens the panel; a right click is left to the context
          // menu.
          if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bridge->showPanel();
        });
    QObject::connect(bridge, &ModelBridge::noticeGiven, [tray = m.tray.get()](const QString& t) {
      tray->showMessage(QStringLiteral("Tavlio"), t);
    });
    auto update = [this] {
      Impl& i = *impl_;
      TrayIcon icon = i.model->trayIcon();
      // The icon is replaced only on a real change, while the tooltip is written each time, as the
      // status text can change under the same icon.
      if (icon != i.shownIcon) {
        i.shownIcon = icon;
        i.tray->setIcon(i.icons[int(icon)]);
      }
      i.tray->setToolTip(QStringLiteral("Tavlio: ") + i.bridge->statusText());
    };
    QObject::connect(bridge, &ModelBridge::changed, update);
    m.tray->show();
  } else {
    // No tray host: the panel is the program's window, shown once the event loop runs.
    QTimer::singleShot(0, bridge, [bridge] { bridge->showPanel(); });
  }
}

int DesktopUi::run() {
  return QApplication::exec();
}

// Also drops work still queued, as the queue refuses to run anything once stopped.
void DesktopUi::stop() {
  impl_->queue->stop();
}

}  // namespace tavlio
