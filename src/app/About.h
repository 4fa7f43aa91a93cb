#pragma once
// The About box: the program's name and version, and where its help pages,
// encoder libraries and settings are.
#include "ui/Form.h"

class QLabel;

namespace vac {

class TVLButton;

class TFormAbout : public TForm {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* owner = nullptr);

    QLabel* lblProgram;
    QLabel* lblVersion;
    QLabel* lblPlaces;
    TVLButton* pbOK;
};

}  // namespace vac
