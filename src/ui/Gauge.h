#pragma once
// A bar gauge: a bar of BarColor on BackColor inside a lowered one-pixel
// bevel, filled in proportion to Progress between MinValue and MaxValue.
#include <QColor>
#include <QWidget>

namespace vac {

class TMMGauge : public QWidget {
    Q_OBJECT
public:
    explicit TMMGauge(QWidget* parent = nullptr);

    int Progress() const { return progress_; }
    // Clamped to MinValue..MaxValue.
    void SetProgress(int value);
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void SetRange(int minValue, int maxValue);

    QColor BarColor() const { return bar_; }
    void SetBarColor(QColor c);
    QColor BackColor() const { return back_; }
    void SetBackColor(QColor c);
    // Kept for the colour settings; the gauge draws no text.
    QRgb TextColor() const { return text_; }
    void SetTextColor(QRgb c) { text_ = c; }

    // The width of the bar in pixels inside the bevel.
    int BarWidth() const;

    QSize sizeHint() const override { return {297, 12}; }
    QSize minimumSizeHint() const override { return {40, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
    int min_ = 0;
    int max_ = 100;
    QColor bar_{0, 255, 0};
    QColor back_{0, 0, 0};
    QRgb text_ = 0;
};

}  // namespace vac
