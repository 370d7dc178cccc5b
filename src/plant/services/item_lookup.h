#pragma once
// What a text the planner typed names among the items of one type: the one rule of the dialogs that let
// an item be typed instead of chosen (the price dialog's item, the BOM version's product).
//
// A list entry's text is "[M] " or "[FG] " (the price dialog's entries), the code, " - " and the
// name. A tag in front is read as such wherever the text is typed or pasted, then the rest of
// the text names, in this order:
// 1. the item whose name is the whole text (a name may itself hold " - "), else the item whose
//    code is the whole text;
// 2. for a text holding " - ": the item whose code is the part before the first " - " (the
//    code in an entry decides, whatever name follows it);
// 3. with EntryName::Split only: the item named by the part after the first " - ", else coded
//    by it.
// A name that several items of the type share names none of them: the lookup answers
// Ambiguous with their codes, and the caller refuses, never settling on one of them.
#include <string>
#include <vector>

namespace torva::plant {

// What the part of a typed entry after its code stands for.
enum class EntryName {
    Split,  // the name alone, looked up when the code before it names nothing (price dialog)
    Whole,  // nothing on its own: an unknown "code - name" is a new name as it stands (BOM)
};

struct NamedItem {
    std::string id;
    std::string code;
    std::string name;
    std::string type;
};

struct ItemLookup {
    enum class Status {
        Found,
        NotFound,   // `name` is what a new item would be called
        Ambiguous,  // `name` is shared by the items whose `codes` are given, in code order
    };
    Status status = Status::NotFound;
    NamedItem item;  // Found
    std::string name;
    std::vector<std::string> codes;
};

// The codes of an Ambiguous lookup as the refusal names them: "M00001, M00003".
std::string joined_codes(const ItemLookup& lookup);

// The name a text gives an item it names none of (the lookup's NotFound name): the text
// without its tag and, with EntryName::Split, only what follows its first " - ".
std::string typed_item_name(const std::string& text, EntryName entry_name);

}  // namespace torva::plant
