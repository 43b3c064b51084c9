// Preloaded into an installed window program by its check (cmake/installed_window_program_test.cmake):
// when the program shows its first window, the window's title and the texts of its named labels go
// to the file that TANDREL_TEXT_PROBE names, as JSON ({"title": ..., "labels": {name: text}}), and
// the program ends at once with status 0 (3 when the file cannot be written). Without the variable
// it does nothing.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <utility>

namespace {

class WindowTextProbe : public QObject {
 public:
  explicit WindowTextProbe(QString output) : output_(std::move(output)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    const auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow()) return false;
    QJsonObject labels;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (!label->objectName().isEmpty()) labels[label->objectName()] = label->text();
    }
    const QJsonObject texts{{"title", window->windowTitle()}, {"labels", labels}};
    QFile file(output_);
    const QByteArray bytes = QJsonDocument(texts).toJson();
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // Nothing of the program's own way out runs: it would ask the user first.
    std::_Exit(written ? 0 : 3);
  }

 private:
  QString output_;
};

void InstallWindowTextProbe() {
  const char* output = std::getenv("TANDREL_TEXT_PROBE");
  if (output == nullptr || *output == '\0') return;
  QCoreApplication::instance()->installEventFilter(new WindowTextProbe(QString::fromLocal8Bit(output)));
}

}  // namespace

// Runs inside the QApplication constructor, before the program builds its first window.
Q_COREAPP_STARTUP_FUNCTION(InstallWindowTextProbe)
