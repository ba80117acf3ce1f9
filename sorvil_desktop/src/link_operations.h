// The link operations of the backend, served by a replaceable member: the link saver plugs in
// here. Without one the backend answers as the in-memory backend does.
#pragma once

#include <qcoro/qcorotask.h>

#include "state/backend.h"

namespace sorvil {

class LinkOperations {
  public:
    virtual ~LinkOperations();
    virtual QCoro::Task<LinkMeta> resolveLink(QString link) = 0;
    virtual QCoro::Task<> watchLink(QString link) = 0;
    virtual QCoro::Task<> saveLink(QString link) = 0;
    virtual QCoro::Task<> showSavedLink() = 0;
    virtual QCoro::Task<> openSavedLink() = 0;
    virtual QCoro::Task<> cancelLinkSave() = 0;
};

}  // namespace sorvil
