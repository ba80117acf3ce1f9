#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include "shell/app.h"

namespace sorvil {

// The licences screen's address, for SorvilApp::setLicencesScreen.
inline const QString kLicencesScreenUrl = QStringLiteral("qrc:/sorvil/qml/LicencesScreen.qml");

// A licence document's text as the text screen lists it: one row a line; a text ending with a
// line break has an empty last row.
QStringList licenceLines(const QString& text);

// The parts this app is built from whose licences the last page lists: name, licence, note.
struct ComponentLicence {
    QString name;
    QString licence;
    QString note;
};
const std::vector<ComponentLicence>& componentLicences();
// The fixed label of the button that opens that page (the same in every language).
QString componentLicencesLabel();

// The licences screen: asks the backend for the list once, then for a document's text once.
class LicencesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(sorvil::SorvilApp* app READ app WRITE setApp NOTIFY appChanged)
    // "" for the list, else the document file whose text is shown.
    Q_PROPERTY(QString file READ file WRITE setFile NOTIFY appChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QVariantList docs READ docs NOTIFY changed)
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY appChanged)
    Q_PROPERTY(QString cc READ cc NOTIFY appChanged)
    Q_PROPERTY(QString fullTitle READ fullTitle NOTIFY appChanged)
    Q_PROPERTY(QVariantList components READ components CONSTANT)
    Q_PROPERTY(QString componentsLabel READ componentsLabel CONSTANT)

  public:
    using QObject::QObject;
    SorvilApp* app() const { return app_; }
    void setApp(SorvilApp* app);
    QString file() const { return file_; }
    void setFile(const QString& f);

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    QString notice() const { return notice_; }
    QVariantList docs() const { return docs_; }
    QStringList lines() const { return lines_; }
    QString intro() const;
    QString cc() const;
    QString fullTitle() const;
    QVariantList components() const;
    QString componentsLabel() const { return componentLicencesLabel(); }

  signals:
    void appChanged();
    void changed();

  private:
    void load();
    QCoro::Task<> fetch(QString file);

    QPointer<SorvilApp> app_;
    QString file_;
    bool started_ = false;
    bool loading_ = true;
    QString error_, notice_;
    QVariantList docs_;
    QStringList lines_;
};

}  // namespace sorvil
