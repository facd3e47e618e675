/*
 * Carries out the user's commands on a colony, apart from any window: ticking a year, counting,
 * adding and removing people, saving and loading, and wording errors. Tick builds on TickUndrawn
 * and DrawHistogram, and Total on LabelCounts. The colony holds all the state; the functions here
 * keep none between calls.
 */
#include "actions.h"

#include "fileerror.h"
#include "members.h"
#include "random.h"

#include <cctype>
#include <new>

namespace actions {

void DrawHistogram(TCanvas& image, const TCensus& census)
{
    image.Rectangle(0, 0, 256, 256);
    image.PenColor = clBlack;
    for (int i = 0; i < 256; ++i) {
        image.MoveTo(i, 200);
        // Bars rise from y = 200, one pixel a person: a count of 30 ends at y = 170, and one above
        // 200 runs to a negative y.
        image.LineTo(i, 200 - census.Columns[i]);
    }
}

TStepCounts Tick(T_KOLONIA& kolonia, TCanvas& image)
{
    TCensus pictured;
    const TStepCounts counts = TickUndrawn(kolonia, pictured);
    // Drawn after the step but from the census copied before it, so the picture shows the year
    // just ended.
    DrawHistogram(image, pictured);
    return counts;
}

TStepCounts TickUndrawn(T_KOLONIA& kolonia, TCensus& pictured)
{
    pictured = kolonia.Census();
    return kolonia.Step(1.0f);
}

int32_t Men(const T_KOLONIA& kolonia)
{
    return kolonia.CountMen();
}
int32_t Women(const T_KOLONIA& kolonia)
{
    return kolonia.CountWomen();
}
int32_t Total(const T_KOLONIA& kolonia)
{
    return LabelCounts(kolonia).Total;
}

TLabelCounts LabelCounts(const T_KOLONIA& kolonia)
{
    const TSexCounts sexes = kolonia.CountSexes();
    return {sexes.Men, sexes.Women, sexes.Men + sexes.Women};
}

void Birth(T_KOLONIA& kolonia)
{
    for (int i = 0; i < 500; ++i)
        kolonia.AddPeople(kolonia.NewPerson());
}

void RandomAge(T_KOLONIA& kolonia)
{
    // Replaces every person's age, not just the newborns', with one draw each from the colony's
    // own generator.
    kolonia.ForEachPerson(
        [&](T_PEOPLE* person) { person->Age = static_cast<float>(kolonia.Random().Next(45)); });
}

void War(T_KOLONIA& kolonia)
{
    kolonia.ForEachPerson([&](T_PEOPLE* person) {
        // Both bounds are exclusive: people aged exactly 17 or 25 stay. Removal happens during the
        // walk, so ForEachPerson must allow the current person to go.
        if (17.0f < person->Age && person->Age < 25.0f)
            kolonia.RemovePeople(person);
    });
}

void Children(T_KOLONIA& kolonia)
{
    kolonia.ForEachPerson([&](T_PEOPLE* person) {
        if (person->Age < 20.0f)
            kolonia.RemovePeople(person);
    });
}

void Write(const T_KOLONIA& kolonia, const std::string& fileName, const TFileProgress& progress)
{
    kolonia.SaveToFile(fileName, progress);
}
void Read(T_KOLONIA& kolonia, const std::string& fileName, const TFileProgress& progress)
{
    kolonia.LoadFromFile(fileName, progress);
}

std::string ErrorText(const std::exception& error)
{
    std::string text =
        dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? OutOfMemoryMessage : error.what();
    // Letters and digits sort above the full stop, so "disk full" gains one, while text ending in
    // "." or ")" stays as it is. The unsigned cast makes bytes above 127 count as high too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

std::string ErrorTitle(std::string_view programPath)
{
    const size_t slash = programPath.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // Cuts at the first dot, so "/bin/KOLONIA.x.y" gives "KOLONIA" and then "Kolonia"; the first
    // letter keeps its case.
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

} // namespace actions
