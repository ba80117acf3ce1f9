#pragma once

#include <QObject>

// Every animation duration goes through here, so that the desktop's reduced-motion setting
// turns all of them off at once.
class Motion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)
    // The durations the views use, already passed through of().
    Q_PROPERTY(int pageFade READ pageFade NOTIFY reducedChanged)
    Q_PROPERTY(int level READ level NOTIFY reducedChanged)
    Q_PROPERTY(int glow READ glow NOTIFY reducedChanged)
    Q_PROPERTY(int fill READ fill NOTIFY reducedChanged)
    Q_PROPERTY(int press READ press NOTIFY reducedChanged)

  public:
    static constexpr int kPageFadeMs = 220;
    static constexpr int kLevelMs = 420;
    static constexpr int kGlowMs = 1300;
    static constexpr int kFillMs = 200;
    static constexpr int kPressMs = 120;

    explicit Motion(QObject* parent = nullptr) : QObject(parent) {}

    static int of(bool reduced, int ms) { return reduced ? 0 : ms; }
    Q_INVOKABLE int of(int ms) const { return of(reduced_, ms); }

    bool reduced() const { return reduced_; }
    void setReduced(bool reduced) {
        if (reduced == reduced_) return;
        reduced_ = reduced;
        emit reducedChanged();
    }

    int pageFade() const { return of(kPageFadeMs); }
    int level() const { return of(kLevelMs); }
    int glow() const { return of(kGlowMs); }
    int fill() const { return of(kFillMs); }
    int press() const { return of(kPressMs); }

  signals:
    void reducedChanged();

  private:
    bool reduced_ = false;
};
