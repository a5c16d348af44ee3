// The panel: the connection, the camera, the setup reminder, the paired devices, the options for
// when the user is away and the general options, then the update and quit commands. Every
// control reads and writes the model (`host`); the panel keeps only layout and hover state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Item {
    id: panel
    Theme { id: theme }

    component SectionLabel: Label {
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: theme.secondary
    }

    component Card: Rectangle {
        default property alias content: inner.data
        property real fill: 0.05
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 10
        color: theme.tint(fill)
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
        }
    }

    component PanelButton: AbstractButton {
        id: tile
        property bool destructive: false
        property string glyph: ""
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 48
        hoverEnabled: true
        opacity: enabled ? 1 : 0.45
        background: Rectangle {
            radius: 8
            color: theme.tint(tile.hovered ? 0.12 : 0.07)
        }
        contentItem: ColumnLayout {
            spacing: 2
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: tile.glyph
                font.pixelSize: 13
                color: tile.destructive ? theme.red : theme.text
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: tile.text
                font.pixelSize: 10
                font.weight: Font.Medium
                color: tile.destructive ? theme.red : theme.text
            }
        }
    }

    component Toggle: RowLayout {
        property alias text: label.text
        property alias checked: sw.checked
        property string name: ""
        signal toggled(bool on)
        Layout.fillWidth: true
        Label {
            id: label
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: theme.text
        }
        Switch {
            id: sw
            objectName: parent.name
            onToggled: parent.toggled(checked)
        }
    }

    component Choice: RowLayout {
        property alias text: label.text
        property alias model: box.model
        property alias currentIndex: box.currentIndex
        signal activated(int index)
        Layout.fillWidth: true
        Label {
            id: label
            Layout.fillWidth: true
            font.pixelSize: 12
            color: theme.text
        }
        ComboBox {
            id: box
            implicitWidth: 130
            onActivated: (index) => parent.activated(index)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: "Tavlio"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: theme.text
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: {
                    switch (host.statusKind) {
                    case "connected": return theme.green
                    case "failed": return theme.red
                    case "starting": return theme.grey
                    case "setup": return theme.orange
                    default: return Qt.rgba(theme.green.r, theme.green.g, theme.green.b, 0.6)
                    }
                }
            }
            Label {
                objectName: "statusText"
                text: host.statusText
                font.pixelSize: 11
                color: theme.secondary
                elide: Text.ElideRight
                Layout.maximumWidth: 220
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 14

                // 1. Connection
                Card {
                    visible: host.statusKind === "connected"
                    RowLayout {
                        spacing: 10
                        PhoneGlyph {
                            Layout.preferredWidth: 34
                            Layout.preferredHeight: 34
                            ink: theme.text
                            waves: true
                        }
                        ColumnLayout {
                            spacing: 1
                            Label {
                                objectName: "connectedName"
                                text: host.connectedName
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            Label {
                                text: "Using this computer now"
                                font.pixelSize: 11
                                color: theme.secondary
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        // The preview and the window mover need the phone-shaped display,
                        // which this host does not make yet.
                        PanelButton { text: "See Phone"; glyph: "\u25af"; enabled: false }
                        PanelButton { text: "Bring Windows"; glyph: "\u29c9"; enabled: false }
                        PanelButton {
                            text: "Send Files"
                            glyph: "\u21e7"
                            onClicked: host.chooseFilesToSend()
                        }
                        PanelButton {
                            objectName: "disconnect"
                            text: "Disconnect"
                            glyph: "\u2715"
                            destructive: true
                            onClicked: host.endSession()
                        }
                    }
                    Label {
                        text: "Disconnect from anywhere: Ctrl+Alt+Super+D"
                        font.pixelSize: 10
                        color: theme.secondary
                    }
                }
                Card {
                    visible: host.statusKind !== "connected"
                    RowLayout {
                        spacing: 12
                        Item {
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            Rectangle {
                                id: ring
                                anchors.centerIn: parent
                                width: 40
                                height: 40
                                radius: 20
                                color: "transparent"
                                border.color: theme.accent
                                border.width: 2
                                // Pulses only while the panel's window is on screen.
                                SequentialAnimation on opacity {
                                    running: ring.visible && ring.Window.window !== null &&
                                             ring.Window.window.visible
                                    loops: Animation.Infinite
                                    NumberAnimation { from: 0.9; to: 0.2; duration: 1100 }
                                    NumberAnimation { from: 0.2; to: 0.9; duration: 1100 }
                                }
                            }
                            PhoneGlyph {
                                anchors.centerIn: parent
                                width: 26
                                height: 26
                                ink: theme.text
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                text: "Waiting for your phone"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            Label {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: "Open Tavlio on your phone and tap this computer."
                                font.pixelSize: 11
                                color: theme.secondary
                            }
                        }
                    }
                }

                // 2. Camera
                Card {
                    visible: host.cameraViewer !== ""
                    fill: 0
                    color: Qt.rgba(theme.green.r, theme.green.g, theme.green.b, 0.12)
                    RowLayout {
                        spacing: 10
                        Rectangle {
                            width: 28; height: 28; radius: 14; color: theme.green
                            Label { anchors.centerIn: parent; text: "\u25b6"; color: "white" }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                text: host.cameraViewer + " is viewing the camera"
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            Label {
                                text: "The green light stays on while it's in use."
                                font.pixelSize: 10
                                color: theme.secondary
                            }
                        }
                        Button { text: "Stop"; onClicked: host.stopCameraViewing() }
                    }
                }
                Card {
                    visible: host.cameraViewer === ""
                    RowLayout {
                        spacing: 10
                        Rectangle {
                            width: 28; height: 28; radius: 14
                            color: host.allowCameraViewing ? theme.accent : theme.tint(0.1)
                            Label {
                                anchors.centerIn: parent
                                text: host.allowCameraViewing ? "\u25b6" : "\u2298"
                                color: host.allowCameraViewing ? theme.accentText : theme.secondary
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                text: "Allow camera viewing"
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            Label {
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                font.pixelSize: 10
                                color: theme.secondary
                                text: host.allowCameraViewing
                                      ? "Your paired devices can watch through this camera. The green light and a notification show every time."
                                      : "Off. Turn on to watch this computer's camera from your phone."
                            }
                        }
                        Switch {
                            objectName: "allowCameraViewing"
                            checked: host.allowCameraViewing
                            onToggled: host.allowCameraViewing = checked
                            Accessible.name: "Allow camera viewing"
                        }
                    }
                }

                // 3. Setup reminder
                Button {
                    visible: host.needsSetup
                    Layout.fillWidth: true
                    flat: true
                    contentItem: RowLayout {
                        Label { text: "\u26a0"; color: theme.orange }
                        Label {
                            Layout.fillWidth: true
                            text: "Finish setting up Tavlio"
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: theme.text
                        }
                        Label { text: "\u203a"; font.pixelSize: 10; color: theme.secondary }
                    }
                    onClicked: host.openOnboarding()
                }

                // 4. Devices
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SectionLabel { text: "Phones and tablets" }
                    Label {
                        visible: host.devices.length === 0
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "None yet. The first time you connect, you'll approve it here."
                        font.pixelSize: 11
                        color: theme.secondary
                    }
                    Repeater {
                        model: host.devices
                        delegate: Rectangle {
                            id: row
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: 40
                            radius: 8
                            color: hover.hovered ? theme.tint(0.06) : "transparent"
                            HoverHandler { id: hover }
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 6
                                anchors.rightMargin: 6
                                spacing: 8
                                Label {
                                    Layout.preferredWidth: 20
                                    horizontalAlignment: Text.AlignHCenter
                                    text: row.modelData.tablet ? "\u25ad" : "\u25af"
                                    font.pixelSize: 14
                                    color: theme.secondary
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Label {
                                        objectName: "deviceName"
                                        text: row.modelData.name
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: theme.text
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        text: row.modelData.lastUsed
                                        font.pixelSize: 10
                                        color: theme.secondary
                                    }
                                }
                                ToolButton {
                                    objectName: "removeDevice"
                                    // Shown while the pointer is over the row, and to the
                                    // keyboard once it has the focus.
                                    opacity: hover.hovered || activeFocus ? 1 : 0
                                    text: "\u2296"
                                    font.pixelSize: 14
                                    onClicked: host.removeDevice(row.modelData.id)
                                    ToolTip.visible: hovered
                                    ToolTip.text: "Remove " + row.modelData.name +
                                                  ". It will need your approval to connect again."
                                    Accessible.name: "Remove " + row.modelData.name
                                }
                            }
                        }
                    }
                }

                // 5. Away from the computer
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SectionLabel { text: "When you're away from this computer" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            Layout.preferredWidth: 18
                            text: "\u2234"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                text: host.tailnetAddress !== "" ? "Tailscale is on"
                                                                 : "Tailscale isn't on"
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            TextEdit {
                                visible: host.tailnetAddress !== ""
                                readOnly: true
                                selectByMouse: true
                                text: "Your devices reach this computer at " + host.tailnetAddress
                                font.pixelSize: 10
                                color: theme.secondary
                            }
                        }
                        Button {
                            text: host.tailnetAddress !== "" ? "Copy" : "Get Tailscale"
                            onClicked: host.tailnetAddress !== ""
                                       ? host.copyText(host.tailnetAddress)
                                       : host.openLink("https://tailscale.com/download")
                        }
                    }
                    Choice {
                        text: "Stay awake for phone"
                        model: ["On power", "Always", "Never"]
                        currentIndex: host.stayAvailable
                        onActivated: (index) => host.stayAvailable = index
                    }
                    Toggle {
                        name: "connectFromAnywhere"
                        text: "Connect from anywhere"
                        checked: host.connectFromAnywhere
                        onToggled: (on) => host.connectFromAnywhere = on
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Rectangle {
                            width: 6; height: 6; radius: 3
                            color: !host.anywhereAvailable ? theme.grey
                                   : !host.connectFromAnywhere ? theme.grey
                                   : host.isOnlineAnywhere ? theme.green : theme.orange
                        }
                        Label {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            font.pixelSize: 10
                            color: theme.secondary
                            text: !host.anywhereAvailable
                                  ? "Not available yet: this version reaches phones on the same network only."
                                  : !host.connectFromAnywhere
                                    ? "Only phones on the same network can connect."
                                    : host.isOnlineAnywhere
                                      ? "Online. Your paired phone can reach this computer from any network."
                                      : "Getting online\u2026"
                        }
                    }
                    Toggle {
                        name: "lidClosedMode"
                        text: "Keep working with the lid closed"
                        checked: host.lidClosedMode
                        onToggled: (on) => host.lidClosedMode = on
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 10
                        color: theme.secondary
                        text: host.lidSummary
                    }
                }

                // 6. Options
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SectionLabel { text: "Options" }
                    Toggle {
                        name: "openAtLogin"
                        text: "Open Tavlio at login"
                        checked: host.openAtLogin
                        onToggled: (on) => host.openAtLogin = on
                    }
                    Toggle {
                        name: "acceptNewDevices"
                        text: "Allow new devices to pair"
                        checked: host.acceptNewDevices
                        onToggled: (on) => host.acceptNewDevices = on
                    }
                    Toggle {
                        name: "notifyOnConnect"
                        text: "Notify me when a device connects"
                        checked: host.notifyOnConnect
                        onToggled: (on) => host.notifyOnConnect = on
                    }
                    Toggle {
                        name: "silenceMac"
                        text: "Silence this computer when sound plays on the phone"
                        checked: host.silenceMac
                        onToggled: (on) => host.silenceMac = on
                    }
                    Choice {
                        text: "Lock this computer after a session"
                        model: ["When away", "Always", "Never"]
                        currentIndex: host.lockPolicy
                        onActivated: (index) => host.lockPolicy = index
                    }
                }
            }
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Button {
                visible: host.updatesAvailable
                flat: true
                font.pixelSize: 11
                text: "Check for Updates\u2026"
                onClicked: host.checkForUpdates()
            }
            Item { Layout.fillWidth: true }
            Button {
                flat: true
                font.pixelSize: 11
                text: "Quit Tavlio"
                onClicked: host.quit()
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: host.quit()
    }
}
