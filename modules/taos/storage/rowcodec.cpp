// Projection of encoded rows onto a chosen list of columns and tags.
#include "storage/rowcodec.h"

namespace taosemb {

// Walks the source row once to find where each variable-width slot starts, then copies slots in
// source order, so columns may repeat or change order. Neither row nor tagRow may point into out,
// whose growth can move its words.
void projectRow(const std::vector<ColType> &types, const uint64_t *row, const std::vector<ColType> *tagTypes,
                const uint64_t *tagRow, const std::vector<Source> &sources, std::vector<std::size_t> &offsets,
                std::vector<std::size_t> &tagOffsets, std::vector<uint64_t> &out, std::string_view table)
{
    offsets.resize(types.size());
    slotOffsets(types.data(), types.size(), row, offsets.data());
    if (tagTypes && tagRow) {
        tagOffsets.resize(tagTypes->size());
        slotOffsets(tagTypes->data(), tagTypes->size(), tagRow, tagOffsets.data());
    }
    RowWriter w(out);
    // The bitmap is sized for the output columns: 65 sources take two words.
    w.begin(sources.size());
    for (const Source &s : sources) {
        if (s.tableName) {
            w.putText(table.data(), table.size());
        } else if (s.tag) {
            // A tag source needs both tagTypes and tagRow, otherwise tagOffsets was not filled for
            // this row.
            const ColType t = (*tagTypes)[s.index];
            w.copySlot(t, tagRow + tagOffsets[s.index], slotIsNull(tagRow, s.index));
        } else {
            w.copySlot(types[s.index], row + offsets[s.index], slotIsNull(row, s.index));
        }
    }
}

} // namespace taosemb
