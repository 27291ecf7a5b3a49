// A Qt image format plugin for PNG that reads nothing (Qt then falls back to its own reader),
// built with planted_library.cpp, which marks that it was loaded. Planted where Qt must not look
// for plugins, it shows whether Qt did.
#include <QImageIOPlugin>

class PlantedImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "planted_image_plugin.json")

 public:
  Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
  QImageIOHandler* create(QIODevice*, const QByteArray&) const override { return nullptr; }
};

#include "planted_image_plugin.moc"
