import QtQuick

// The lock's dialogs of one window; the flows behind `protection` open and answer them.
Item {
    objectName: "protect_dialogs"
    PinDialog {}
    ProtectMessageDialog { kind: "wait" }
    ProtectMessageDialog { kind: "confirm" }
}
