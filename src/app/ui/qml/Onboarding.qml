// First run: what the host needs from this desktop, each step with what is missing and the fix
// it can offer, re-checked every second while the window is open; the last step is the first
// connection from the phone.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: onboarding
    signal done()
    Theme { id: theme }

    component StepRow: Rectangle {
        id: step
        property int number: 1
        property string title: ""
        property string detail: ""
        property string missing: ""
        property bool complete: false
        property string actionText: ""
        signal action()
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 24
        radius: 12
        color: theme.tint(0.04)
        border.color: theme.tint(0.06)
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 12
            spacing: 14
            Rectangle {
                width: 42; height: 42; radius: 21
                color: step.complete ? Qt.rgba(theme.green.r, theme.green.g, theme.green.b, 0.18)
                                     : theme.tint(0.07)
                Label {
                    anchors.centerIn: parent
                    text: step.complete ? "\u2713" : step.number
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: step.complete ? theme.green : theme.text
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: step.title
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: step.detail
                    font.pixelSize: 12
                    color: theme.secondary
                }
                Label {
                    visible: !step.complete && step.missing !== ""
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: step.missing
                    font.pixelSize: 11
                    color: theme.orange
                }
            }
            Label {
                visible: step.complete
                text: "Done"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: theme.green
            }
            Button {
                objectName: "allow" + step.number
                visible: !step.complete && step.actionText !== ""
                text: step.actionText
                onClicked: step.action()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            PhoneGlyph {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                ink: theme.accent
                waves: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Welcome to Tavlio"
                font.pixelSize: 26
                font.weight: Font.Bold
                color: theme.text
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "A few permissions, and this computer is ready for your phone."
                font.pixelSize: 14
                color: theme.secondary
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ColumnLayout {
                width: parent.width
                spacing: 10
                StepRow {
                    number: 1
                    title: "Screen capture"
                    detail: "So your phone can show this computer's screen."
                    missing: "Log in to an X11 session: this version captures X11 screens only."
                    complete: host.hasScreenRecording
                }
                StepRow {
                    number: 2
                    title: "Input"
                    detail: "So your taps and typing reach this computer."
                    missing: "The X server needs its XTEST extension for injected input."
                    complete: host.hasAccessibility
                }
                StepRow {
                    objectName: "accessibilityStep"
                    number: 3
                    title: "Accessibility"
                    detail: "So your phone follows the pointer and the text field you type in."
                    missing: "The desktop's accessibility bus is off."
                    complete: host.accessibilityBus
                    actionText: "Allow\u2026"
                    onAction: host.enableAccessibilityBus()
                }
                StepRow {
                    number: 4
                    title: "Camera (optional)"
                    detail: "So your phone can watch through this computer's camera."
                    missing: "No camera opens for you: add yourself to the \u201cvideo\u201d group (sudo usermod -aG video $USER), then log in again."
                    complete: host.cameraAvailable
                }
                StepRow {
                    number: 5
                    title: "Open Tavlio on your phone"
                    detail: "On the same network, your phone finds this computer. Approve it once and you're in."
                    complete: host.statusKind === "connected"
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                text: "Done"
                highlighted: true
                implicitWidth: 120
                onClicked: onboarding.done()
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        context: Qt.WindowShortcut
        onActivated: onboarding.done()
    }
}
