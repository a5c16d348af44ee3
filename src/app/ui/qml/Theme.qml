// Colours derived from the desktop's palette, light or dark.
import QtQuick

QtObject {
    property SystemPalette sys: SystemPalette { colorGroup: SystemPalette.Active }
    property color window: sys.window
    property color text: sys.windowText
    property bool dark: sys.window.hslLightness < 0.5
    property color secondary: Qt.rgba(text.r, text.g, text.b, 0.62)
    function tint(alpha) { return Qt.rgba(text.r, text.g, text.b, alpha) }
    property color accent: sys.highlight
    property color accentText: sys.highlightedText
    property color green: dark ? "#4cd964" : "#28a745"
    property color orange: "#f0a030"
    property color red: dark ? "#ff6b6b" : "#d93025"
    property color grey: "#8e8e93"
}
