#include "ui/Gauge.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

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
    const int before = BarWidth();
    progress_ = value;
    const int after = BarWidth();
    // Polled ten times a second during a batch: only the pixels that changed are painted.
    if (after != before) update(1 + std::min(before, after), 1, std::abs(after - before), std::max(0, height() - 2));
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

void TMMGauge::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect r = rect();
    const QRect inner = r.adjusted(1, 1, -1, -1);
    // Lowered bevel: dark top-left, light bottom-right; one-pixel rectangles,
    // which the raster engine fills far cheaper than it strokes lines.
    if (!inner.contains(event->rect())) {
        const QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), dark);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), dark);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), light);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), light);
    }
    const int w = BarWidth();
    const QRect bar(inner.left(), inner.top(), w, inner.height());
    if (w > 0) p.fillRect(bar, bar_);
    if (w < inner.width()) p.fillRect(QRect(inner.left() + w, inner.top(), inner.width() - w, inner.height()), back_);
}

}  // namespace vac
