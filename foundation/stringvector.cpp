/*
 * Edits, joins and searches the list that all copies of a handle share, so a change through one
 * shows in the others until dup() separates them.
 */
#include "foundation/stringvector.h"

namespace qx {

StringVector::StringVector() : RefersTo(new impl::StringVector()) {}

void StringVector::insert(uint64_t index, const String &s)
{
    impl::StringVector &items = list();
    if (index != 0) {
        items.insert(index > items.count ? items.count : index, s);
        return;
    }
    if (items.count == 0) {
        items.push_back(s);
        return;
    }
    if (items.count == items.capacity)
        items.reserve(2 * items.count);
    ++items.count;
    // Moves from the back so nothing is overwritten before it is copied: a, b becomes a, a, b, and
    // then slot 0 takes s.
    for (uint64_t i = items.count - 1; i > 0; --i)
        items[i] = items[i - 1];
    items[0] = s;
}

String StringVector::join(const String &separator) const
{
    const impl::StringVector &items = list();
    if (items.count == 0)
        return String();
    String result = items[0];
    for (uint64_t i = 1; i < items.count; ++i) {
        // Skipping here also drops the separator: "a", "", "b" joined by "," gives "a,b".
        if (items[i].length() == 0)
            continue;
        result = result + separator + items[i];
    }
    return result;
}

int64_t StringVector::find(const String &s, Comparison c) const
{
    const impl::StringVector &items = list();
    for (uint64_t i = 0; i < items.count; ++i) {
        const bool match = c == Comparison::Exact ? items[i] == s : items[i].compareNoCase(s) == 0;
        if (match)
            return int64_t(i);
    }
    return -1;
}

bool StringVector::contains(const String &s, Comparison c) const { return find(s, c) >= 0; }

void StringVector::erase(const String &s, Comparison)
{
    // Each removal shifts later positions, so the search restarts from the front until find
    // returns -1.
    for (int64_t i = find(s, Comparison::Exact); i >= 0; i = find(s, Comparison::Exact))
        list().extract(uint64_t(i));
}

StringVector StringVector::dup() const
{
    StringVector copy;
    for (const String &s : list())
        copy.push_back(s);
    return copy;
}

} // namespace qx
