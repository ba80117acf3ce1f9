import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts
import Sorvil 1.0

// chooseOne: a title and one row per option, the marked one with a filled radio mark. A tap on
// a row answers its index; closing any other way answers -1.
Popup {
    id: dlg
    property string title
    property var options: []
    property int current: -1
    property var onAnswer: null
    property bool answered: false
    objectName: "choose_one"

    function ask(title_, options_, current_, answer) {
        title = title_; options = options_; current = current_; onAnswer = answer; answered = false
        open()
    }
    function answer(i) {
        if (answered) return
        answered = true
        var cb = onAnswer
        onAnswer = null
        close()
        if (cb) cb(i)
    }
    onClosed: answer(-1)

    parent: Overlay.overlay
    modal: true
    focus: true
    dim: true
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 96)
    padding: 0
    topPadding: 24
    bottomPadding: 12
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sorvil.motion.press } }
    background: Rectangle { radius: 28; color: sorvil.theme.dialog }

    contentItem: ColumnLayout {
        LayoutMirroring.enabled: sorvil.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 8
        SText {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 8
            textStyle: "headlineSmall"
            text: dlg.title
            Accessible.role: Accessible.Heading
        }
        ListView {
            id: list
            objectName: "choose_list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            // A long list (the 18 languages) takes the height the window leaves and scrolls,
            // with a bar that says so.
            clip: true
            interactive: contentHeight > height
            model: dlg.options
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "choose_scroll"
                policy: list.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                padding: 4
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: sorvil.theme.outline
                }
            }
            delegate: ItemDelegate {
                objectName: "choose_option_" + index
                width: list.width
                height: 52
                leftPadding: 24
                rightPadding: 24
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checked: index === dlg.current
                background: Rectangle {
                    color: parent.down ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.08)
                         : parent.hovered ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.04) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 16
                    SorvilIcon {
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        name: index === dlg.current ? "radio_on" : "radio_off"
                        color: index === dlg.current ? sorvil.theme.accent : sorvil.theme.textMuted
                    }
                    SText {
                        Layout.fillWidth: true
                        textStyle: "bodyLarge"
                        lineHeight: 1.0
                        text: modelData
                        elide: Text.ElideRight
                        wrapMode: Text.NoWrap
                    }
                }
                onClicked: dlg.answer(index)
            }
        }
    }
}
