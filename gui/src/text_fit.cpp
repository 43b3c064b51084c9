#include "gui/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tandrel::gui {
namespace {

// The text a widget shows (all of a word-wrapped label's), without mnemonic marks; empty for
// others.
QString ShownText(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->textFormat() == Qt::RichText || !label->pixmap().isNull()) return {};
    return label->text();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w))
    return QString(button->text()).remove('&');
  if (const auto* bar = qobject_cast<const QProgressBar*>(w))
    return bar->isTextVisible() ? bar->text() : QString();
  return {};
}

// A label showing a picture instead of a text.
const QLabel* Picture(const QWidget* w) {
  const auto* label = qobject_cast<const QLabel*>(w);
  return label != nullptr && !label->pixmap().isNull() ? label : nullptr;
}

// The text without the blanks at its end, which show nothing.
QString Ink(const QString& text) {
  QString ink = text;
  while (!ink.isEmpty() && ink.back().isSpace()) ink.chop(1);
  return ink;
}

// Where a label draws its text: inside its frame and margin, and, on the sides it is aligned
// to, inside its indent; a framed label without an indent of its own keeps half an 'x' there.
QRect LabelTextRect(const QLabel* label) {
  const int m = label->margin();
  QRect box = label->contentsRect().adjusted(m, m, -m, -m);
  int indent = label->indent();
  if (indent < 0 && label->frameWidth() > 0)
    indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
  if (indent <= 0) return box;
  const Qt::Alignment a = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
  if (a & Qt::AlignLeft) box.setLeft(box.left() + indent);
  if (a & Qt::AlignRight) box.setRight(box.right() - indent);
  if (a & Qt::AlignTop) box.setTop(box.top() + indent);
  if (a & Qt::AlignBottom) box.setBottom(box.bottom() - indent);
  return box;
}

// Room the widget has for its text, the room the text needs, and where the text is drawn (in
// the widget's coordinates), in pixels.
struct Fit {
  int room;
  int needed;
  QRect drawn;
  // Room and need are heights (a word-wrapped text's lines).
  bool tall = false;
  // Drawn past the widget's own edge, though no wider than the widget (where a style puts it).
  bool pastOwnEdge = false;
};

// A word-wrapped text takes the lines its box is wide for: it needs their height, or the width
// of a word longer than the box.
Fit WrappedFit(const QLabel* label, const QRect& box) {
  const QRect drawn =
      label->fontMetrics().boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text());
  if (drawn.width() > box.width()) return {box.width(), drawn.width(), drawn};
  return {box.height(), drawn.height(), drawn, true};
}

// A picture fills its box when scaled to it, else it stands there at its own size.
Fit PictureFit(const QLabel* label) {
  const int m = label->margin();
  const QRect box = label->contentsRect().adjusted(m, m, -m, -m);
  if (label->hasScaledContents()) return {box.width(), box.width(), box};
  const QSize size = label->pixmap().deviceIndependentSize().toSize();
  return {box.width(), size.width(),
          QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, box)};
}

// A progress bar's text as its style draws it: drawn alone on a clear canvas with room all round
// the bar, so that what a style puts past the bar's edge shows as well. The text needs its
// advance along its run (across the bar, or along a bar it is turned with).
Fit BarFit(const QProgressBar* bar) {
  QStyleOptionProgressBar option;
  option.initFrom(bar);
  if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.progress = bar->value();
  option.text = bar->text();
  option.textAlignment = bar->alignment();
  option.textVisible = true;
  option.invertedAppearance = bar->invertedAppearance();
  option.bottomToTop = bar->textDirection() == QProgressBar::BottomToTop;
  option.rect = bar->style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, bar);
  const int advance = bar->fontMetrics().horizontalAdvance(option.text);
  const int pad = std::max(bar->width(), bar->height()) + advance;
  QImage canvas(bar->size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.translate(pad, pad);
    bar->style()->drawControl(QStyle::CE_ProgressBarLabel, &option, &painter, bar);
  }
  QRect ink;
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      if (qAlpha(line[x]) != 0) ink |= QRect(x - pad, y - pad, 1, 1);
    }
  }
  // A style that draws no text for such a bar shows nothing to cut.
  if (ink.isNull()) return {option.rect.width(), 0, ink};
  const int run = ink.height() > ink.width() ? option.rect.height() : option.rect.width();
  return {run, advance, ink, false, !bar->rect().contains(ink)};
}

Fit TextFit(const QWidget* w, TextBox judged) {
  if (const QLabel* picture = Picture(w)) return PictureFit(picture);
  if (const auto* bar = qobject_cast<const QProgressBar*>(w)) return BarFit(bar);
  const QFontMetrics fm = w->fontMetrics();
  // A text of several lines is as wide as its widest line.
  int advance = 0;
  const QStringList lines = ShownText(w).split(QLatin1Char('\n'));
  for (const QString& line : lines) advance = std::max(advance, fm.horizontalAdvance(Ink(line)));
  const int height = fm.height() + (int(lines.size()) - 1) * fm.lineSpacing();
  const auto aligned = [&](const QRect& box, Qt::Alignment alignment) {
    return QStyle::alignedRect(w->layoutDirection(), alignment, QSize(advance, height), box);
  };
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    const QRect box = LabelTextRect(label);
    if (label->wordWrap()) return WrappedFit(label, box);
    return {box.width(), advance, aligned(box, label->alignment())};
  }
  if (qobject_cast<const QRadioButton*>(w) != nullptr || qobject_cast<const QCheckBox*>(w) != nullptr) {
    // The hint holds the box, the gap and the text; the text's line (or the whole hint, when the
    // box counts too) is centred in the height.
    const QSize hint = w->sizeHint();
    const int shown = judged == TextBox::kWithIndicator ? std::max(hint.height(), fm.height()) : fm.height();
    return {w->width(), hint.width(), QRect(0, (w->height() - shown) / 2, hint.width(), shown)};
  }
  if (const auto* button = qobject_cast<const QPushButton*>(w)) {
    // Text beside an icon, inside the frame the style draws.
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    const QRect box = button->rect().adjusted(2 + icon, 2, -2, -2);
    return {box.width(), advance, aligned(box, Qt::AlignCenter)};
  }
  return {w->width(), advance, w->rect()};
}

// The width the widget's text needs, for the widgets whose text is fitted; 0 for others.
int NeededWidth(const QWidget* w) {
  // A word-wrapped label breaks its lines at the width it has; a picture is no text.
  if (const auto* label = qobject_cast<const QLabel*>(w);
      label != nullptr && (label->wordWrap() || !label->pixmap().isNull()))
    return 0;
  if (qobject_cast<const QLabel*>(w) != nullptr || qobject_cast<const QRadioButton*>(w) != nullptr ||
      qobject_cast<const QCheckBox*>(w) != nullptr)
    return w->sizeHint().width();
  if (const auto* button = qobject_cast<const QPushButton*>(w);
      button != nullptr && !button->text().isEmpty()) {
    // A push button's size hint holds a minimum width; only its text has to fit.
    return button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))) + 10;
  }
  return 0;
}

}  // namespace

void FitTextsToFont(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (QLayout* layout = w->layout(); layout != nullptr && layout->minimumSize().width() > w->width()) {
      const QMargins m = layout->contentsMargins();
      layout->setContentsMargins(std::min(m.left(), 2), m.top(), std::min(m.right(), 2), m.bottom());
      if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->setHorizontalSpacing(std::min(grid->horizontalSpacing(), 2));
      }
      if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        form->setHorizontalSpacing(std::min(form->horizontalSpacing(), 2));
      }
      // Still too narrow (a legend in a fixed box): its texts give up a point at a time.
      layout->invalidate();
      QList<QLabel*> texts;
      for (int i = 0; i < layout->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        if (label != nullptr && !label->text().isEmpty()) texts.append(label);
      }
      while (!texts.isEmpty() && layout->minimumSize().width() > w->width() &&
             texts.front()->font().pointSize() > 7) {
        for (QLabel* label : texts) {
          QFont smaller = label->font();
          smaller.setPointSize(smaller.pointSize() - 1);
          label->setFont(smaller);
        }
        layout->invalidate();
      }
    }
    const QWidget* parent = w->parentWidget();
    const bool placed = parent == nullptr || parent->layout() == nullptr || parent->layout()->indexOf(w) < 0;
    if (!placed) continue;
    const int needed = NeededWidth(w);
    if (needed <= w->width() || w->maximumWidth() < needed) continue;
    // Grow to the right, or to the left where a neighbour or the window's edge stands in the way
    // on the right; where both ways are shut, the text gives up a point at a time instead.
    const QRect grown(w->x(), w->y(), needed, w->height());
    const auto blocked = [&](const QRect& r) {
      if (parent != nullptr && parent->isWindow() && !parent->rect().contains(r)) return true;
      for (QObject* o : parent != nullptr ? parent->children() : QObjectList()) {
        auto* sibling = qobject_cast<QWidget*>(o);
        if (sibling == nullptr || sibling == w) continue;
        // Forms let neighbours share an edge row or two; beside a neighbour a text keeps a gap,
        // so that two texts never run into one.
        const QRect common = sibling->geometry() & r.adjusted(-2, 0, 2, 0);
        if (common.width() > 0 && common.height() > 2) return true;
      }
      return false;
    };
    const QRect shifted = grown.translated(w->width() - needed, 0);
    if (!blocked(grown)) {
      w->setGeometry(grown);
    } else if (shifted.x() >= 0 && !blocked(shifted)) {
      w->setGeometry(shifted);
    } else {
      while (NeededWidth(w) > w->width() && w->font().pointSize() > 7) {
        QFont smaller = w->font();
        smaller.setPointSize(smaller.pointSize() - 1);
        w->setFont(smaller);
      }
      if (NeededWidth(w) > w->width()) w->setGeometry(QRect(w->pos(), QSize(NeededWidth(w), w->height())));
    }
  }
}

QStringList CutTexts(QWidget* root, TextBox judged) {
  QStringList problems;
  struct Shown {
    QWidget* widget;
    QRect drawn;  // in the parent's coordinates
  };
  std::vector<Shown> shown;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    const QString text = Picture(w) != nullptr ? QStringLiteral("(picture)") : ShownText(w);
    if (text.trimmed().isEmpty()) continue;
    const Fit fit = TextFit(w, judged);
    shown.push_back({w, fit.drawn.translated(w->pos())});
    if (fit.needed > fit.room) {
      problems << QStringLiteral("%1 \"%2\" needs %3 px%5, has %4")
                      .arg(w->objectName(), text)
                      .arg(fit.needed)
                      .arg(fit.room)
                      .arg(fit.tall ? QStringLiteral(" in height") : QString());
    } else if (fit.pastOwnEdge) {
      problems << QStringLiteral("%1 \"%2\" is drawn past its own edge").arg(w->objectName(), text);
    }
    // The drawn text cut off by an ancestor's edge.
    QRect visible = fit.drawn;
    for (QWidget* p = w; p != root && p->parentWidget() != nullptr; p = p->parentWidget())
      visible = visible.translated(p->pos()) & p->parentWidget()->rect();
    if (visible.width() < fit.drawn.width() || visible.height() < fit.drawn.height())
      problems << QStringLiteral("%1 \"%2\" is cut off by its parent").arg(w->objectName(), text);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      if (shown[i].widget->parentWidget() != shown[j].widget->parentWidget()) continue;
      if (shown[i].drawn.intersects(shown[j].drawn))
        problems << QStringLiteral("the text of %1 overlaps that of %2")
                        .arg(shown[i].widget->objectName(), shown[j].widget->objectName());
    }
  }
  return problems;
}

void WidenBoxesToTheirFields(QWidget* root) {
  for (QGroupBox* box : root->findChildren<QGroupBox*>()) {
    QLayout* layout = box->layout();
    QWidget* parent = box->parentWidget();
    if (layout == nullptr || parent == nullptr || parent->layout() != nullptr) continue;
    layout->activate();
    int right = 0;
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isHidden()) right = std::max(right, child->geometry().right() + 1);
    }
    const int width = right + layout->contentsMargins().right();
    if (right <= box->width() || box->x() + width > parent->width()) continue;
    const QRect grown(box->x(), box->y(), width, box->height());
    bool blocked = false;
    for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      blocked = blocked || (sibling != box && !sibling->isHidden() && sibling->geometry().intersects(grown));
    }
    if (!blocked) box->setGeometry(grown);
  }
}

}  // namespace tandrel::gui
