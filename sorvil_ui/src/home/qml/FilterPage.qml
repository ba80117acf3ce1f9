import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_filter"
    AppHeader {}
    // The move card's place.
    Item { objectName: "move_card_place"; Layout.fillWidth: true; implicitHeight: 0 }
    PowerSection { home: page.home }
    FilterOptionsCard { home: page.home }
    FilterAppsCard {}
}
