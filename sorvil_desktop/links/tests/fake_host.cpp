// The desktop tests' recording host, for tests that include the view harness (the two headers
// cannot meet in one file).
#include "fakes.h"

namespace sorvil::test {

std::shared_ptr<FilterHost> fakeHostAt(const QString& engineFolder) {
    auto host = std::make_shared<FakeHost>();
    host->folder = engineFolder;
    return host;
}

}  // namespace sorvil::test
