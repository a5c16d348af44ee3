// The program's three windows over the one model (`host`): the panel, the pairing prompt and
// onboarding. Each is made once and shown or hidden as the model asks.
import QtQuick
import QtQuick.Window
import QtQuick.Controls

QtObject {
    id: root

    property Theme theme: Theme {}

    // A window whose controls take the desktop's palette (light or dark) as a whole.
    component TavlioWindow: ApplicationWindow {
        palette.window: theme.sys.window
        palette.windowText: theme.sys.windowText
        palette.base: theme.sys.base
        palette.alternateBase: theme.sys.alternateBase
        palette.text: theme.sys.text
        palette.button: theme.sys.button
        palette.buttonText: theme.sys.buttonText
        palette.highlight: theme.sys.highlight
        palette.highlightedText: theme.sys.highlightedText
        palette.light: theme.sys.light
        palette.midlight: theme.sys.midlight
        palette.mid: theme.sys.mid
        palette.dark: theme.sys.dark
        palette.shadow: theme.sys.shadow
        palette.placeholderText: theme.sys.placeholderText
    }

    property Window panel: TavlioWindow {
        id: panelWindow
        objectName: "panel"
        title: "Tavlio"
        width: 372
        height: Math.min(640, Screen.desktopAvailableHeight - 40)
        minimumWidth: 372
        minimumHeight: 360
        color: theme.window
        onVisibleChanged: {
            if (visible)
                host.refresh()
            host.setPermissionPolling(visible || onboardingWindow.visible)
        }
        Panel {
            anchors.fill: parent
        }
    }

    property Window prompt: TavlioWindow {
        id: promptWindow
        objectName: "prompt"
        // The title carries the code too: a window list or a screen reader shows what to compare.
        title: host.pairingActive
               ? "Pairing request from " + host.pairingName + ", code " + host.pairingCode
               : "Pairing request"
        width: 380
        height: 330
        minimumWidth: 380
        minimumHeight: 330
        maximumWidth: 380
        maximumHeight: 330
        flags: Qt.Dialog | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint
        color: theme.window
        PairingPrompt {
            anchors.fill: parent
        }
        function present() {
            x = Screen.width / 2 - width / 2
            y = Screen.height / 2 - height / 2
            show()
            raise()
            requestActivate()
        }
    }

    property Window onboarding: TavlioWindow {
        id: onboardingWindow
        objectName: "onboarding"
        title: "Welcome to Tavlio"
        width: 600
        height: 660
        minimumWidth: 560
        minimumHeight: 520
        color: theme.window
        onVisibleChanged: host.setPermissionPolling(visible || panelWindow.visible)
        Onboarding {
            anchors.fill: parent
            onDone: onboardingWindow.close()
        }
    }

    property Connections links: Connections {
        target: host
        function onPromptAsked() { promptWindow.present() }
        function onPromptDone() { promptWindow.hide() }
        function onPanelAsked() {
            if (!panelWindow.visible && trayAvailable) {
                // Under the tray, which panels keep at the top of the screen.
                panelWindow.x = Screen.desktopAvailableWidth - panelWindow.width - 12
                panelWindow.y = 36
            }
            panelWindow.show()
            panelWindow.raise()
            panelWindow.requestActivate()
        }
        function onOnboardingAsked() {
            if (!onboardingWindow.visible) {
                onboardingWindow.x = (Screen.width - onboardingWindow.width) / 2
                onboardingWindow.y = (Screen.height - onboardingWindow.height) / 2
            }
            onboardingWindow.show()
            onboardingWindow.raise()
            onboardingWindow.requestActivate()
        }
    }
}
