// The pairing prompt: the phone's name and the code both sides show; Allow (Return) or Don't
// Allow (Escape). The answer names the request shown, so a stale window cannot answer another.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: prompt
    Theme { id: theme }

    function answer(approve) {
        if (host.pairingActive)
            host.answerPairing(host.pairingId, approve)
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        context: Qt.WindowShortcut
        onActivated: prompt.answer(true)
    }
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: prompt.answer(false)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        PhoneGlyph {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            ink: theme.accent
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: theme.text
            text: "Allow \u201c" + host.pairingName + "\u201d to use this computer?"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "code"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 38
                font.weight: Font.DemiBold
                font.family: "monospace"
                font.letterSpacing: 2
                color: theme.text
                text: host.pairingCode
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 11
                color: theme.secondary
                text: "Make sure your phone shows the same code."
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Button {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Don't Allow"
                onClicked: prompt.answer(false)
            }
            Button {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Allow"
                highlighted: true
                onClicked: prompt.answer(true)
            }
        }
    }
}
