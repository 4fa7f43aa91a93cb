#pragma once
// The number fields both tag dialogs share.
namespace vac {

class TEditWord;

// Makes `field` a track number field: empty or a whole number from 0 to
// 65535, the numbers the list and the ID3v2 tag hold; nothing else can be typed.
void MakeTrackField(TEditWord* field);

}  // namespace vac
