import QtQuick
import QtQuick.Layouts

PageColumn {
    id: page
    property var home
    objectName: "page_filter"
    AppHeader {}
    // The move card's place.
    UpdateCard { kind: "move" }
    PowerSection { home: page.home }
    FilterOptionsCard { home: page.home }
    FilterAppsCard {}
}
