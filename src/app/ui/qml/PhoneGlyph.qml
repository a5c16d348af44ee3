// A phone drawn in lines, with radio waves while `waves` is set.
import QtQuick

Canvas {
    id: glyph
    property color ink: "gray"
    property bool waves: false
    onInkChanged: requestPaint()
    onWavesChanged: requestPaint()
    onPaint: {
        var c = getContext("2d")
        var s = Math.min(width, height)
        c.reset()
        c.strokeStyle = ink
        c.lineWidth = Math.max(1.5, s / 22)
        var w = s * 0.34, h = s * 0.62, x = (width - w) / 2, y = (height - h) / 2, r = s * 0.07
        c.beginPath()
        c.moveTo(x + r, y)
        c.arcTo(x + w, y, x + w, y + h, r)
        c.arcTo(x + w, y + h, x, y + h, r)
        c.arcTo(x, y + h, x, y, r)
        c.arcTo(x, y, x + w, y, r)
        c.closePath()
        c.stroke()
        c.beginPath()
        c.moveTo(x + w * 0.38, y + h * 0.88)
        c.lineTo(x + w * 0.62, y + h * 0.88)
        c.stroke()
        if (waves) {
            for (var i = 1; i <= 2; ++i) {
                var rr = w * 0.55 + i * s * 0.1
                c.beginPath()
                c.arc(width / 2, height / 2, rr, -0.5, 0.5)
                c.stroke()
                c.beginPath()
                c.arc(width / 2, height / 2, rr, Math.PI - 0.5, Math.PI + 0.5)
                c.stroke()
            }
        }
    }
}
