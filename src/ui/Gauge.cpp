#include "ui/Gauge.h"

#include <QPainter>
#include <algorithm>

namespace vac {

TMMGauge::TMMGauge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Every pixel is painted here: what lies behind is never drawn first (a batch repaints often).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleDescription(QStringLiteral("progress"));
}

void TMMGauge::SetProgress(int value) {
    value = std::clamp(value, min_, max_);
    if (value == progress_) return;
    progress_ = value;
    update();
}

void TMMGauge::SetRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = std::max(minValue, maxValue);
    progress_ = std::clamp(progress_, min_, max_);
    update();
}

void TMMGauge::SetBarColor(QColor c) {
    bar_ = c;
    update();
}

void TMMGauge::SetBackColor(QColor c) {
    back_ = c;
    update();
}

int TMMGauge::BarWidth() const {
    const int inner = std::max(0, width() - 2);
    if (max_ == min_) return 0;
    return static_cast<int>(static_cast<long long>(inner) * (progress_ - min_) / (max_ - min_));
}

void TMMGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // Lowered bevel: dark top-left, light bottom-right.
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    const QRect inner = r.adjusted(1, 1, -1, -1);
    p.fillRect(inner, back_);
    const int w = BarWidth();
    if (w > 0) p.fillRect(QRect(inner.left(), inner.top(), w, inner.height()), bar_);
}

}  // namespace vac
