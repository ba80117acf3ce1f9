import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtQuick.Layouts
import Sorvil 1.0

// The dialogs of the prayer-times card: whichever its model shows now. The method and minute
// lists use the shared single-choice dialog.
Item {
    id: host
    property var card
    readonly property var d: card.dialogs
    readonly property string kind: d.kind
    readonly property var labels: card.labels

    ChooseOneDialog {
        id: chooser
        readonly property bool wanted: host.kind === "choose"
        onWantedChanged: if (wanted) ask(host.d.title, host.d.options, host.d.marked, function(i) {
            if (host.kind !== "choose") return
            if (i >= 0) host.d.answer(i); else host.d.dismiss()
        })
    }

    Popup {
        id: dlg
        readonly property bool wanted: host.kind !== "" && host.kind !== "choose"
        onWantedChanged: wanted ? open() : close()
        onClosed: if (wanted) host.d.dismiss()
        closePolicy: host.kind === "locating" ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        parent: Overlay.overlay
        modal: true
        focus: true
        dim: true
        anchors.centerIn: parent
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        height: Math.min(implicitHeight, (parent ? parent.height : 800) - 96)
        padding: 24
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.4) }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sorvil.motion.pageFade } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sorvil.motion.press } }
        background: Rectangle { radius: 28; color: sorvil.theme.dialog }

        contentItem: ColumnLayout {
            objectName: host.kind === "locating" ? "worship_locating" : "worship_dialog_" + host.kind
            LayoutMirroring.enabled: sorvil.rtl
            LayoutMirroring.childrenInherit: true
            spacing: 12

            SText {
                Layout.fillWidth: true
                visible: text.length > 0
                textStyle: "headlineSmall"
                text: host.d.title
                Accessible.role: Accessible.Heading
            }
            // ask, tell, confirm, locating: the text, scrolling when long.
            RowLayout {
                visible: ["ask", "tell", "confirm", "locating"].indexOf(host.kind) >= 0
                Layout.fillWidth: true
                spacing: 12
                SorvilSpinner {
                    visible: host.kind === "locating"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    color: sorvil.theme.accent
                    NumberAnimation on phase { from: 0; to: 1; duration: 1000; loops: Animation.Infinite; running: host.kind === "locating" }
                }
                Flickable {
                    id: scroll
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(contentHeight, 360)
                    contentHeight: message.implicitHeight
                    clip: true
                    interactive: contentHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: scroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                    SText {
                        id: message
                        objectName: "worship_dialog_text"
                        width: scroll.width
                        text: host.d.message
                    }
                }
            }
            // The reply text.
            TextArea {
                id: smsField
                visible: host.kind === "text"
                objectName: "worship_sms_text_field"
                Layout.fillWidth: true
                Layout.preferredHeight: 2 * font.pixelSize * 1.4 + topPadding + bottomPadding
                wrapMode: TextEdit.Wrap
                // Set, so that the layout's mirroring applies: an empty field starts at the
                // right in a right-to-left language, where its hint stands.
                horizontalAlignment: TextEdit.AlignLeft
                font.family: sorvil.theme.fontFamily
                font.pixelSize: 16
                color: sorvil.theme.text
                placeholderText: host.labels.smsHint
                placeholderTextColor: sorvil.theme.textMuted
                background: Rectangle { radius: 8; color: "transparent"; border.width: 1; border.color: sorvil.theme.outline }
                onTextChanged: {
                    var capped = host.card.capSmsText(text)
                    if (capped !== text) { var at = cursorPosition; text = capped; cursorPosition = Math.min(at, capped.length) }
                }
            }
            // The place dialog: search, use my location, the list.
            Rectangle {
                visible: host.kind === "place"
                Layout.fillWidth: true
                implicitHeight: search.implicitHeight
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: sorvil.theme.outline
                RowLayout {
                    anchors { fill: parent; leftMargin: 10; rightMargin: 4 }
                    spacing: 4
                    SorvilIcon { Layout.preferredWidth: 20; Layout.preferredHeight: 20; name: "search"; color: sorvil.theme.textMuted }
                    TextField {
                        id: search
                        objectName: "worship_place_search"
                        Layout.fillWidth: true
                        horizontalAlignment: TextInput.AlignLeft  // mirrored with the layout
                        font.family: sorvil.theme.fontFamily
                        font.pixelSize: 16
                        color: sorvil.theme.text
                        placeholderText: host.labels.search
                        placeholderTextColor: sorvil.theme.textMuted
                        background: null
                        onTextEdited: host.d.edited(text)
                    }
                }
            }
            ItemDelegate {
                visible: host.kind === "place"
                objectName: "worship_place_locate"
                Layout.fillWidth: true
                leftPadding: 8
                background: Rectangle { color: parent.down ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.08) : "transparent"; radius: 8 }
                contentItem: RowLayout {
                    spacing: 12
                    SorvilIcon { Layout.preferredWidth: 22; Layout.preferredHeight: 22; name: "location"; color: sorvil.theme.accent }
                    SText { Layout.fillWidth: true; text: host.labels.useLocation }
                }
                onClicked: host.d.answer("location")
            }
            Rectangle { visible: host.kind === "place"; Layout.fillWidth: true; implicitHeight: 1; color: sorvil.theme.outline }
            SText {
                visible: host.kind === "place" && host.d.results.length === 0
                objectName: "worship_place_none"
                Layout.fillWidth: true
                textStyle: "bodyMedium"
                text: host.labels.noMatch
            }
            ListView {
                id: cities
                visible: host.kind === "place" && count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 320)
                clip: true
                model: host.kind === "place" ? host.d.results : []
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: cities.contentHeight > cities.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                delegate: ItemDelegate {
                    objectName: modelData.key
                    width: cities.width
                    leftPadding: 8
                    background: Rectangle { color: parent.down ? Qt.rgba(sorvil.theme.text.r, sorvil.theme.text.g, sorvil.theme.text.b, 0.08) : "transparent"; radius: 8 }
                    contentItem: ColumnLayout {
                        spacing: 0
                        SText { Layout.fillWidth: true; text: modelData.title }
                        SText { Layout.fillWidth: true; textStyle: "bodyMedium"; text: modelData.subtitle }
                    }
                    onClicked: host.d.answer(index)
                }
            }
            // The custom place.
            Repeater {
                model: host.kind === "custom" ? [["worship_lat", host.labels.lat], ["worship_lon", host.labels.lon], ["worship_tz", host.labels.zone]] : []
                TextField {
                    objectName: modelData[0]
                    Layout.fillWidth: true
                    horizontalAlignment: TextInput.AlignLeft  // mirrored with the layout
                    font.family: sorvil.theme.fontFamily
                    font.pixelSize: 16
                    color: sorvil.theme.text
                    placeholderText: modelData[1]
                    placeholderTextColor: sorvil.theme.textMuted
                    text: modelData[0] === "worship_tz" ? host.d.text : ""
                    inputMethodHints: modelData[0] === "worship_tz" ? (Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText)
                                                                  : (Qt.ImhFormattedNumbersOnly | Qt.ImhPreferNumbers)
                    background: Rectangle { radius: 8; color: "transparent"; border.width: 1; border.color: sorvil.theme.outline }
                }
            }
            SText {
                visible: host.kind === "custom" && host.d.invalid
                objectName: "worship_custom_invalid"
                Layout.fillWidth: true
                textStyle: "bodyMedium"
                color: sorvil.theme.error
                text: host.labels.invalid
            }

            Flow {
                Layout.fillWidth: true
                layoutDirection: sorvil.rtl ? Qt.RightToLeft : Qt.LeftToRight
                spacing: 4
                TextButton {
                    visible: host.kind === "place"
                    objectName: "worship_place_custom"
                    text: host.labels.custom
                    onClicked: host.d.answer("custom")
                }
                TextButton {
                    visible: host.kind === "text"
                    objectName: "worship_sms_text_default"
                    text: host.labels.textDefault
                    onClicked: host.d.answer("")
                }
                TextButton {
                    visible: host.kind !== "tell"
                    objectName: "worship_dialog_cancel"
                    text: host.labels.cancel
                    onClicked: host.kind === "ask" || host.kind === "confirm" ? host.d.answer(false) : host.d.dismiss()
                }
                TextButton {
                    visible: host.kind === "ask"
                    objectName: "worship_ask_continue"
                    text: host.labels["continue"]
                    onClicked: host.d.answer(true)
                }
                TextButton {
                    visible: host.kind === "confirm"
                    objectName: host.kind === "confirm" ? host.d.text : ""
                    text: host.d.button
                    onClicked: host.d.answer(true)
                }
                TextButton {
                    visible: host.kind === "tell"
                    objectName: "worship_tell_ok"
                    text: host.labels.ok
                    onClicked: host.d.answer(true)
                }
                TextButton {
                    visible: host.kind === "text"
                    objectName: "worship_sms_text_ok"
                    text: host.labels.ok
                    onClicked: host.d.answer(smsField.text)
                }
                TextButton {
                    visible: host.kind === "custom"
                    objectName: "worship_custom_ok"
                    text: host.labels.ok
                    onClicked: host.d.custom(fieldText("worship_lat"), fieldText("worship_lon"), fieldText("worship_tz"))
                }
            }
        }
        onOpened: {
            if (host.kind === "text") { smsField.text = host.d.text; smsField.forceActiveFocus() }
            if (host.kind === "place") { search.text = ""; search.forceActiveFocus() }
        }
    }

    function fieldText(name) {
        var stack = [dlg.contentItem]
        while (stack.length > 0) {
            var it = stack.pop()
            if (it.objectName === name) return it.text
            for (var i = 0; i < it.children.length; ++i) stack.push(it.children[i])
        }
        return ""
    }
}
