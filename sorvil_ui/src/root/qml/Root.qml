import QtQuick
import QtQuick.Controls.Basic

// The window's content: an empty surface until the first state, then onboarding while the
// gender is unset and the home screen once it is. Right-to-left languages mirror the layout.
// Screens pushed on top come in with a fade-forward transition.
Rectangle {
    id: root
    objectName: "root"
    color: sorvil.theme.background
    LayoutMirroring.enabled: sorvil.rtl
    LayoutMirroring.childrenInherit: true

    StackView {
        id: screens
        objectName: "screens"
        anchors.fill: parent
        initialItem: Item {
            Loader {
                id: screen
                objectName: "root_loader"
                anchors.fill: parent
                active: sorvil.hasState
                sourceComponent: sorvil.showHome ? homeComponent : onboardingComponent
            }
        }
        readonly property int ms: sorvil.motion.pageFade
        readonly property real shift: root.width * 0.06 * (sorvil.rtl ? -1 : 1)
        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: screens.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "x"; from: screens.shift; to: 0; duration: screens.ms; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: screens.ms; easing.type: Easing.InCubic }
            NumberAnimation { property: "x"; from: 0; to: -screens.shift; duration: screens.ms; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: screens.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "x"; from: -screens.shift; to: 0; duration: screens.ms; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: screens.ms; easing.type: Easing.InCubic }
            NumberAnimation { property: "x"; from: 0; to: screens.shift; duration: screens.ms; easing.type: Easing.OutCubic }
        }
        Connections {
            target: sorvil
            function onScreenPushed(url) { screens.push(url) }
            function onScreenPopped() { if (screens.depth > 1) screens.pop() }
        }
    }
    Component { id: homeComponent; HomeScreen {} }
    Component { id: onboardingComponent; OnboardingScreen {} }

    ProtectDialogs {}
    NoticeBar { bottomGap: sorvil.showHome && screens.depth === 1 ? 96 : 24 }
}
