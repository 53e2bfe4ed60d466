#include "platform/qt/qt_resources.h"

#include <QtGlobal>

// The resource lives in a static library: register it before the first use.
static void RegisterTavoResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(tavo);
    return true;
  }();
  (void)registered;
}

namespace tavo::resources {

namespace {

QPixmap Load(const char* name) {
  RegisterTavoResources();
  return QPixmap(QStringLiteral(":/tavo/") + QString::fromLatin1(name));
}

}  // namespace

QIcon Icon128() { return QIcon(Load("icon128.png")); }
QIcon Icon132() { return QIcon(Load("icon132.png")); }
QIcon Icon136() { return QIcon(Load("icon136.png")); }
QPixmap Bitmap142() { return Load("bitmap142.png"); }
QPixmap Bitmap144() { return Load("bitmap144.png"); }
QPixmap VmeAccessPicture() { return Load("vme_access.png"); }

}  // namespace tavo::resources
