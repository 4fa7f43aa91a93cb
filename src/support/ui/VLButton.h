#pragma once
// An image push button. While the mouse button holds it down the control
// moves one pixel right and down; releasing moves it back. It takes the
// keyboard focus (a frame in the highlight colour shows it) and is pressed
// with Space or Enter. Its hint is its tooltip and its accessible name.
#include <QAbstractButton>
#include <QIcon>
#include <QStyle>

namespace vac {

class TVLButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TVLButton(QWidget* parent = nullptr);

    void SetPicture(const QIcon& picture);
    void SetHint(const QString& hint);
    QString Hint() const { return toolTip(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The pressed look: one pixel right and down, and back.
    virtual void MouseDown();
    virtual void MouseUp();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool shifted_ = false;
    QPoint shiftedTo_;
};

// A dialog's image button: caption, standard icon (drawn from the palette
// where there is a glyph for it, StandardGlyph), hint (tooltip and
// accessible name), at least `minWidth` pixels wide.
TVLButton* MakeDialogButton(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap icon,
                            const char* hint = nullptr, int minWidth = 92);

}  // namespace vac
