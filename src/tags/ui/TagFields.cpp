/*
 * Restricts an edit field to track numbers: the pattern's alternatives spell out 0 to 65535
 * without leading zeros, and also accept empty text.
 */
#include "tags/ui/TagFields.h"

#include <QRegularExpressionValidator>

#include "support/ui/Numeric.h"

namespace vac {

void MakeTrackField(TEditWord* field) {
    static const QRegularExpression kTrack(
        QStringLiteral("|0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]"));
    field->setValidator(new QRegularExpressionValidator(kTrack, field));
    field->setMaxLength(5);
    field->clear();
}

}  // namespace vac
