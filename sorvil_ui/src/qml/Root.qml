import QtQuick
import QtQuick.Controls.Basic

// The window's content: an empty surface until the first state, then onboarding while the
// gender is unset and the home screen once it is. Right-to-left languages mirror the layout.
Rectangle {
    id: root
    objectName: "root"
    color: sorvil.theme.background
    LayoutMirroring.enabled: sorvil.rtl
    LayoutMirroring.childrenInherit: true

    Loader {
        id: screen
        objectName: "root_loader"
        anchors.fill: parent
        active: sorvil.hasState
        sourceComponent: sorvil.showHome ? homeComponent : onboardingComponent
    }
    Component { id: homeComponent; HomeScreen {} }
    Component { id: onboardingComponent; OnboardingScreen {} }

    NoticeBar { bottomGap: sorvil.showHome ? 96 : 24 }
}
