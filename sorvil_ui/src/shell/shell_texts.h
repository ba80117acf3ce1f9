#pragma once

#include <QObject>
#include <QString>

#include "shell/texts_source.h"

// The catalogue keys without parameters that the shell's views show directly.
#define SORVIL_SHELL_KEYS(X)                                                                      \
    X(appName)                                                                                    \
    X(autostartBody)                                                                              \
    X(autostartTitle)                                                                             \
    X(change)                                                                                     \
    X(copied)                                                                                     \
    X(copy) X(desktopPreview) X(diagButton) X(diagNote) X(diagNoteDesktop) X(diagTitle)           \
        X(filterOptionsTitle) X(genderMan) X(genderWoman) X(guideClose) X(languageTitle)          \
            X(licences) X(linkEntryBody) X(linkEntryTitle) X(linkOpen) X(linkShare) X(navFilter)  \
                X(navLinks) X(navScreen) X(navSettings) X(navSetup) X(onboardBody)                \
                    X(onboardBodyDesktop) X(onboardQuestion) X(onboardTitle) X(onboardWhy)        \
                        X(playerBody) X(playerTitle) X(powerStartCd) X(powerStopCd)               \
                            X(releaseSilence) X(sendToSupport) X(settingsGeneralTitle)            \
                                X(setupDoneBody) X(setupDoneTitle) X(setupOtherWays) X(setupRedo) \
                                    X(tagline)

namespace sorvil {

// The catalogue of one language as the views see it: `get("navFilter")`.
class ShellTexts : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language CONSTANT)

  public:
    ShellTexts(const Texts& texts, QString language, QObject* parent = nullptr)
        : QObject(parent), texts_(texts), language_(std::move(language)) {}

    const Texts& texts() const { return texts_; }
    QString language() const { return language_; }

    // The text of a key listed above; the key itself for any other, so that a slip shows.
    Q_INVOKABLE QString get(const QString& key) const;

  private:
    const Texts& texts_;
    QString language_;
};

}  // namespace sorvil
