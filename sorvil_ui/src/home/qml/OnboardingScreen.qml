import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The first screen: what the app does, the language, and one question.
Item {
    id: screen
    objectName: "onboarding_screen"
    OnboardingModel { id: model; app: sorvil }

    PageColumn {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "onboard_language"
                iconName: "language"
                text: sorvil.languageName
                onClicked: languageDialog.choose()
            }
        }
        AppHeader { Layout.topMargin: 16 }
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 32
            textStyle: "titleLarge"
            text: sorvil.texts.get("onboardTitle")
            Accessible.role: Accessible.Heading
        }
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 12
            textStyle: "bodyLarge"
            text: model.body
        }
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 32
            textStyle: "titleMedium"
            text: sorvil.texts.get("onboardQuestion")
        }
        FilledButton {
            objectName: "choose_man"
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: sorvil.texts.get("genderMan")
            onClicked: model.choose("man")
        }
        FilledButton {
            objectName: "choose_woman"
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: sorvil.texts.get("genderWoman")
            onClicked: model.choose("woman")
        }
        SText {
            Layout.fillWidth: true
            Layout.topMargin: 20
            textStyle: "bodyMedium"
            text: sorvil.texts.get("onboardWhy")
        }
    }
    LanguageDialog { id: languageDialog; view: model }
}
