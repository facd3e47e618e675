// What the window's clock and buttons do to the colony, free of any toolkit: the window's
// handlers and the batch tool call these same functions.
#pragma once

#include "canvas.h"
#include "kolonia.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace actions {

// The clock's picture: 257 x 233 pixels.
constexpr int ImageWidth = 257;
constexpr int ImageHeight = 233;
// The colony file that "Писать" writes and "Читать" reads, relative to the current directory.
constexpr const char* ColonyFileName = "kolon.txt";

// One clock tick's work on the colony: draw the age histogram of the colony as it stands, then
// advance it by one year. Returns what the year's step did.
TStepCounts Tick(T_KOLONIA& kolonia, TCanvas& image);
// The same tick with its picture left for later: the census the picture shows is kept in
// `pictured`, from which DrawHistogram draws the same pixels whenever they are wanted (the
// picture depends on nothing else).
TStepCounts TickUndrawn(T_KOLONIA& kolonia, TCensus& pictured);
// The histogram alone: frame, then one column per age 0..255 rising from y = 200.
void DrawHistogram(TCanvas& image, const TCensus& census);

int32_t Men(const T_KOLONIA& kolonia);   // "Мужчин"
int32_t Women(const T_KOLONIA& kolonia); // "Женщин"
int32_t Total(const T_KOLONIA& kolonia); // "Всего"
// What the three count buttons would show, gathered in one walk of the persons.
struct TLabelCounts {
    int32_t Men = 0;
    int32_t Women = 0;
    int32_t Total = 0;
};
TLabelCounts LabelCounts(const T_KOLONIA& kolonia);
void Birth(T_KOLONIA& kolonia);     // "Родить" 500 ч.: 500 persons without parents
void RandomAge(T_KOLONIA& kolonia); // every age becomes a whole number 0..44
void War(T_KOLONIA& kolonia);       // "ВОИНА!": removes everyone with 17 < Age < 25
void Children(T_KOLONIA& kolonia);  // "Дети": removes everyone with Age < 20
// "Писать" and "Читать"; `progress` hears how far a long one is (see TFileProgress).
void Write(const T_KOLONIA& kolonia, const std::string& fileName = ColonyFileName,
           const TFileProgress& progress = {});
void Read(T_KOLONIA& kolonia, const std::string& fileName = ColonyFileName,
          const TFileProgress& progress = {});

// The text an error box shows for an error: its message, with a full stop added when the message
// is not empty and its last character's code is above that of ".". Running out of memory shows as
// a load or save that does: "Out of memory.", whatever the C++ library calls it.
std::string ErrorText(const std::exception& error);
// An error box's title: the program file's name without its folder, cut at its first ".", every
// letter after the first in lower case.
std::string ErrorTitle(std::string_view programPath);

} // namespace actions
