// Writing the colony file: the header and the groups line by line, and the persons, the bulk of
// a large file, formatted in pieces by several threads and written in order.
#include "fileerror.h"
#include "kolonfile.h"
#include "kolonlayout.h"
#include "replacementfile.h"
#include "shares.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

using namespace kolonfile;

namespace {

// One line: its numbers separated by blanks, integers and reals in their written forms, the
// label right after them, then the line end.
class TLineWriter {
public:
    explicit TLineWriter(TTextWriter& out) : out_(out) {}

    template <typename... Fields> void operator()(const Fields&... fields)
    {
        bool first = true;
        (Put(fields, first), ...);
        out_.EndLine();
    }

private:
    void Put(const TLabel& label, bool&) { out_.Bytes(label.Text); }
    void Put(const TAge& age, bool& first) { Put(static_cast<float>(age), first); }
    template <typename Number> void Put(Number value, bool& first)
    {
        if (!first)
            out_.Blank();
        first = false;
        if constexpr (std::is_floating_point_v<Number>)
            out_.Real(value);
        else
            out_.Integer(value);
    }

    TTextWriter& out_;
};

// A group: the count with its label, then every member's lines.
template <typename Member> void WriteGroup(TLineWriter& line, const T_SPISOK& list, const std::string& label)
{
    line(list.Count, TLabel{label});
    for (const T_OBJ* element = list.First; element != nullptr; element = element->Next)
        Lines(line, *static_cast<const Member*>(element));
}

// Persons formatted as one piece of text by one thread: about a megabyte.
constexpr int32_t PersonsPerPiece = 16384;

// The persons are formatted in pieces by several threads while the calling thread walks the list
// to hand the pieces out and writes the formatted ones in list order; a ring of a few pieces per
// formatting thread bounds the memory held.
class TPeopleWriter {
public:
    TPeopleWriter(const T_SPISOK& list, TTextWriter& out, unsigned formatters, TTeam& team,
                  const TFileProgress& progress)
        : list_(list), out_(out), formatters_(formatters), team_(team), progress_(progress),
          ring_(2 * formatters)
    {
    }

    void Write()
    {
        RunTeam(&team_, formatters_ + 1, [&](unsigned member, unsigned) {
            if (member == 0)
                WriteInOrder();
            else
                Format();
        });
    }

private:
    struct TPiece {
        const T_OBJ* First = nullptr;
        int32_t Count = 0;
        bool Formatted = false; // under mutex_
        TTextWriter Text;
    };

    // Hands out the pieces and writes them; however it ends, the formatters stop.
    void WriteInOrder()
    {
        struct TStop {
            TPeopleWriter& writer;
            ~TStop()
            {
                std::lock_guard lock(writer.mutex_);
                writer.stop_ = true;
                writer.work_.notify_all();
            }
        } stop{*this};
        const T_OBJ* next = list_.First;
        std::size_t handed = 0, written = 0;
        int64_t persons = 0; // written
        for (;;) {
            // The free places of the ring take the next pieces; a walk finds where each begins.
            while (next != nullptr && handed - written < ring_.size()) {
                TPiece& piece = ring_[handed % ring_.size()];
                piece.First = next;
                piece.Count = 0;
                for (; piece.Count < PersonsPerPiece && next != nullptr; ++piece.Count) {
                    PrefetchAhead(next);
                    next = next->Next;
                }
                std::lock_guard lock(mutex_);
                handed_ = ++handed;
                work_.notify_one();
            }
            if (written == handed)
                return;
            TPiece& piece = ring_[written % ring_.size()];
            std::unique_lock lock(mutex_);
            if (taken_ == written) {
                // No formatter has taken the piece the file needs next (there may be none at all, when
                // no thread could be started): it is formatted here.
                ++taken_;
                lock.unlock();
                FormatPiece(piece);
            } else {
                done_.wait(lock, [&] { return piece.Formatted || failure_ != nullptr; });
                if (failure_ != nullptr)
                    std::rethrow_exception(failure_);
                piece.Formatted = false;
                lock.unlock();
            }
            out_.Lines(piece.Text.Text());
            ++written;
            persons += piece.Count;
            if (progress_)
                progress_(static_cast<double>(persons) / static_cast<double>(list_.Count));
        }
    }

    void Format()
    {
        try {
            for (;;) {
                TPiece* piece = nullptr;
                {
                    std::unique_lock lock(mutex_);
                    work_.wait(lock, [&] { return stop_ || taken_ < handed_; });
                    if (taken_ == handed_)
                        return; // stopped
                    piece = &ring_[taken_++ % ring_.size()];
                }
                FormatPiece(*piece);
                std::lock_guard lock(mutex_);
                piece->Formatted = true;
                done_.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            done_.notify_all();
        }
    }

    static void FormatPiece(TPiece& piece)
    {
        piece.Text.Clear();
        TLineWriter line(piece.Text);
        const T_OBJ* element = piece.First;
        for (int32_t i = 0; i < piece.Count; ++i, element = element->Next)
            Lines(line, *static_cast<const T_PEOPLE*>(element));
    }

    const T_SPISOK& list_;
    TTextWriter& out_;
    unsigned formatters_;
    TTeam& team_;
    const TFileProgress& progress_;
    std::vector<TPiece> ring_;
    std::mutex mutex_;
    std::condition_variable work_; // a piece was handed out, or the work stops
    std::condition_variable done_; // a piece was formatted, or a formatter failed
    std::size_t handed_ = 0;
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

// What a save holds in memory at most: the file's own buffer, and with several threads the
// ring of pieces they format, each a buffer grown to hold its persons' text.
uint64_t SaveBufferBytes(int32_t persons, unsigned threads)
{
    constexpr uint64_t Buffer = uint64_t{2} << 20; // a writer's buffer, grown once
    const bool parallel = threads >= 2 && persons >= 2 * PersonsPerPiece;
    return Buffer + (parallel ? uint64_t{2} * (threads - 1) * Buffer : 0);
}

void WritePeople(const T_SPISOK& list, TTextWriter& out, unsigned threads, TTeam& team,
                 const TFileProgress& progress)
{
    if (threads >= 2 && list.Count >= 2 * PersonsPerPiece) {
        TPeopleWriter(list, out, threads - 1, team, progress).Write();
        return;
    }
    TLineWriter line(out);
    int32_t written = 0;
    for (const T_OBJ* element = list.First; element != nullptr; element = element->Next) {
        Lines(line, *static_cast<const T_PEOPLE*>(element));
        if (++written % PersonsPerPiece == 0 && progress)
            progress(static_cast<double>(written) / list.Count);
    }
}

} // namespace

void WriteColony(const T_KOLONIA& colony, TTextWriter& out, const TFileProgress& progress)
{
    const TFileLabels& labels = FileLabels();
    TLineWriter line(out);
    HeaderLines(line, colony, labels);
    WriteGroup<T_BILD>(line, colony.BildList, labels.Buildings);
    line(colony.PeopleList.Count, TLabel{labels.People});
    WritePeople(colony.PeopleList, out, colony.ThreadBudget(), colony.Team(), progress);
    WriteGroup<T_RESURS>(line, colony.ResursList, labels.Resources);
    WriteGroup<T_UNIT>(line, colony.UnitList, labels.Mechanisms);
    WriteGroup<T_ZAKON>(line, colony.ZakonList, labels.Laws);
}

void T_KOLONIA::SaveToFile(const std::string& FileName, const TFileProgress& progress) const
{
    try {
        MemoryBudget().Require(SaveBufferBytes(PeopleList.Count, ThreadBudget()));
        TReplacementFile file(FileName);
        TTextWriter out(file.Fd());
        WriteColony(*this, out, progress);
        out.Finish();
        file.Commit();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}
