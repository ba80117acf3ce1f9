import QtQuick
import QtQuick.Layouts
import Sorvil 1.0

// The apps shown without covers, on the screen page after the blur card, then the hand-cover
// card and the notes card for the blur.
ColumnLayout {
    objectName: "blur_apps_card"
    Layout.fillWidth: true
    spacing: 0
    FixAppsModel { id: apps; app: sorvil; settingKey: "blur_off_apps" }
    SectionCard {
        objectName: "fix_blur_apps"
        visible: apps.shown
        title: apps.t.title || ""
        body: apps.t.body || ""
        StatusText {
            testId: "fix_blur_apps_reason"
            visible: apps.reason.length > 0
            warn: true
            text: apps.reason
        }
        FixAppList { model: apps }
    }
    HandCoverCard {}
    FixNotesCard { where: "screen" }
}
