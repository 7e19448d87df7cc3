// Dumps of parsed surface (both versions), clip and envelope records: one
// line per present sub-record, in a fixed order.
#include <cstring>

#include "dump/dump.h"
#include "codec/clip.h"
#include "codec/envelope.h"
#include "codec/surf1.h"
#include "codec/surf2.h"

namespace vz {
namespace {

// Envelope and clip indices are unsigned in the records and printed with %d.
inline int as_int(uint32_t v) { return static_cast<int>(v); }

// -- List layout: a tab before elements 0, 8, 16, ...; ", " after each
// element but the eighth of a line, which ends the line; one more newline
// after the last.

template <class T, class One>
void list_layout(DumpWriter &w, const T *items, size_t count, One one) {
    // A null array is treated as empty, whatever count came with it. An empty list still writes
    // the final newline, so the callers' output always ends its line.
    if (!items) count = 0;
    for (size_t i = 0; i < count; ++i) {
        // With ten elements, the first eight follow one tab and the eighth ends its line. The last
        // two follow a second tab, each with a trailing ", ", and the closing newline comes after
        // them. With exactly eight, the closing newline leaves a blank line.
        if (i % 8 == 0) w.put("\t");
        one(items[i], i % 8 == 7 ? "\n" : ", ");
    }
    w.put("\n");
}

// Prints bytes as two-digit hex, eight to a line, so a byte of 10 appears as 0x0a. The text is
// only the list itself; the caller has already written any label before it.
void byte_list(DumpWriter &w, const uint8_t *bytes, size_t count) {
    list_layout(w, bytes, count, [&](uint8_t b, const char *after) {
        // The separator arrives as a plain pointer, so field needs an explicit capacity. Three
        // covers ", " with its terminator, and the shorter "\n" ends at its own NUL.
        w.print("0x%02x%s", b, field(after, 3));
    });
}

// -- Shapes shared by several sub-chunks

void value_env(DumpWriter &w, const char *label, const SubValueEnv *s) {
    // Absent sub-records are null pointers and leave no trace in the dump. The helpers below that
    // take a label follow the same rule, which lets callers pass optional members without checking
    // them first.
    if (!s) return;
    // The label goes through label() because it is a run-time pointer, while print() accepts only
    // formats checked at compile time. The text must hold its one %d, which is replaced by the
    // size.
    w.label(label, s->size);
    w.print("<%f> <%d>\n", s->value, as_int(s->envelope));
}

void vec3_env(DumpWriter &w, const char *label, const SubVec3Env *s) {
    if (!s) return;
    w.label(label, s->size);
    // Envelope indices pass through as_int, so an index of 0xFFFFFFFF prints as -1.
    w.print("<%f,%f,%f> <%d>\n", s->values[0], s->values[1], s->values[2], as_int(s->envelope));
}

void word(DumpWriter &w, const char *label, const SubWord *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d>\n", s->value);
}

void value(DumpWriter &w, const char *label, const SubValue *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%f>\n", s->value);
}

void index(DumpWriter &w, const char *label, const SubIndex *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d>\n", as_int(s->index));
}

// Prints the name up to its first NUL. The one-argument field takes its capacity from the array
// type, so a name that fills its array without a terminator stops at the array's end.
void name(DumpWriter &w, const char *label, const SubName *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%s>\n", field(s->name));
}

void word_value(DumpWriter &w, const char *label, const SubWordValue *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d> <%f>\n", s->mode, s->value);
}

// -- Version-2 blocks

void surf2_header(DumpWriter &w, uint32_t headerId, const BlockHeader *h) {
    // The identifier varies here, so the line is built with print() and three arguments instead of
    // a fixed label. The identifier is stored in the block beside the header, which is why it
    // arrives as a separate parameter.
    w.print("\t[%s] (%d) <%s>\n", id_text(headerId), h->size, field(h->ordinal));
    if (h->chan) {
        w.label("\t\t[CHAN] (%d) ", h->chan->size);
        // The argument list keeps only a pointer into the temporary returned by id_text. That
        // temporary lives until the end of this full expression, so it outlasts the print call;
        // the pointer must not be kept longer.
        w.print("<%s>\n", id_text(h->chan->channel));
    }
    name(w, "\t\t[NAME] (%d) ", h->name);
    if (h->opac) {
        w.label("\t\t[OPAC] (%d) ", h->opac->size);
        w.print("<%d> <%f> <%d>\n", h->opac->type, h->opac->opacity, as_int(h->opac->envelope));
    }
    word(w, "\t\t[ENAB] (%d) ", h->enab);
    word(w, "\t\t[NEGA] (%d) ", h->nega);
    word(w, "\t\t[AXIS] (%d) ", h->axis);
}

// Expects a non-null map, since surf2_block tests the pointer before calling. The label ends its
// own line, and the sub-records follow one tab deeper.
void surf2_tmap(DumpWriter &w, const TextureMap *t) {
    w.label("\t[TMAP] (%d)\n", t->size);
    vec3_env(w, "\t\t[CNTR] (%d) ", t->cntr);
    vec3_env(w, "\t\t[SIZE] (%d) ", t->sizeVector);
    vec3_env(w, "\t\t[ROTA] (%d) ", t->rota);
    name(w, "\t\t[OREF] (%d) ", t->oref);
    if (t->fall) {
        w.label("\t\t[FALL] (%d) ", t->fall->size);
        w.print("<%d> <%f,%f,%f> <%d>\n", t->fall->type, t->fall->vector[0], t->fall->vector[1], t->fall->vector[2],
                as_int(t->fall->envelope));
    }
    word(w, "\t\t[CSYS] (%d) ", t->csys);
}

// Prints one block at the outermost level, its parts behind one tab and the contents of the header
// and texture map behind two. Only the [BLOK] line is unconditional; each part after it depends on
// its pointer.
void surf2_block(DumpWriter &w, const SurfaceBlock &b) {
    w.label("[BLOK] (%d)\n", b.size);
    // The header pointer decides whether anything is printed; an identifier without a header is
    // not shown.
    if (b.header) surf2_header(w, b.headerId, b.header);
    word(w, "\t[PROJ] (%d) ", b.proj);
    word(w, "\t[AXIS] (%d) ", b.axis);
    word(w, "\t[FLAG] (%d) ", b.flag);
    if (b.tmap) surf2_tmap(w, b.tmap);
    index(w, "\t[IMAG] (%d) ", b.imag);
    if (b.wrap) {
        w.label("\t[WRAP] (%d) ", b.wrap->size);
        w.print("<%d> <%d>\n", b.wrap->widthWrap, b.wrap->heightWrap);
    }
    value_env(w, "\t[WRPW] (%d) ", b.wrpw);
    value_env(w, "\t[WRPH] (%d) ", b.wrph);
    name(w, "\t[VMAP] (%d) ", b.vmap);
    word_value(w, "\t[AAST] (%d) ", b.aast);
    word(w, "\t[PIXB] (%d) ", b.pixb);
    value_env(w, "\t[TAMP] (%d) ", b.tamp);
    vec3_env(w, "\t[COLR] (%d) ", b.colr);
    if (b.valu) {
        w.label("\t[VALU] (%d) ", b.valu->size);
        // The loop is bounded by the smaller of the stored count and kSurf2MaxValues, so an
        // oversized count cannot drive the index beyond that limit.
        uint16_t n = b.valu->count < kSurf2MaxValues ? b.valu->count : kSurf2MaxValues;
        for (uint16_t i = 0; i < n; ++i) w.print("<%f> ", b.valu->values[i]);
        // The newline is written outside the loop so that the label's line is ended even when
        // there are no values.
        w.put("\n");
    }
    if (b.ftps) {
        // The count is forced to zero when the array is null, so the number printed on the label's
        // line agrees with the elements listed below it. ITPS and ETPS do the same.
        uint32_t n = b.ftps->values ? b.ftps->count : 0;
        w.label("\t[FTPS] (%d) ", b.ftps->size);
        w.print("<%d>\n", as_int(n));
        list_layout(w, b.ftps->values, n, [&](float v, const char *after) { w.print("%f%s", v, field(after, 3)); });
    }
    if (b.itps) {
        uint32_t n = b.itps->values ? b.itps->count : 0;
        w.label("\t[ITPS] (%d) ", b.itps->size);
        w.print("<%d>\n", as_int(n));
        list_layout(w, b.itps->values, n, [&](int16_t v, const char *after) { w.print("%d%s", v, field(after, 3)); });
    }
    if (b.etps) {
        uint32_t n = b.etps->envelopes ? b.etps->count : 0;
        w.label("\t[ETPS] (%d) ", b.etps->size);
        w.print("<%d>\n", as_int(n));
        // Envelope indices use the same eight-per-line layout as the floats and integers above,
        // but go through as_int first because they are unsigned.
        list_layout(w, b.etps->envelopes, n,
                    [&](uint32_t v, const char *after) { w.print("%d%s", as_int(v), field(after, 3)); });
    }
    value(w, "\t[GRST] (%d) ", b.grst);
    value(w, "\t[GREN] (%d) ", b.gren);
    if (b.func) {
        w.label("\t[FUNC] (%d) ", b.func->size);
        w.print("<%s>\n", field(b.func->name));
        // The name line is already complete, so the data starts on a fresh line. Without data, the
        // list's closing newline shows up as a blank line.
        byte_list(w, b.func->data, b.func->data ? b.func->dataSize : 0);
    }
}

// -- Version-1 pieces

void lwob_short(DumpWriter &w, const char *label, const LwobShort *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d>\n", s->value);
}

// Prints the same text as lwob_short and differs only in the record type it accepts.
void lwob_word(DumpWriter &w, const char *label, const LwobWord *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d>\n", s->value);
}

void lwob_float(DumpWriter &w, const char *label, const LwobFloat *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%f>\n", s->value);
}

void lwob_vector(DumpWriter &w, const char *label, const LwobVector *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%f,%f,%f>\n", s->values[0], s->values[1], s->values[2]);
}

void lwob_color(DumpWriter &w, const char *label, const LwobColor *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d,%d,%d,%d>\n", s->bytes[0], s->bytes[1], s->bytes[2], s->bytes[3]);
}

void lwob_pair(DumpWriter &w, const char *label, const LwobWordPair *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%d> <%d>\n", s->values[0], s->values[1]);
}

// Serves surface images as well as texture images. The caller's label sets the indentation of the
// first line, but the nested labels carry a fixed two tabs, whichever level the image was found
// at.
void lwob_image(DumpWriter &w, const char *label, const LwobImageName *image) {
    if (!image) return;
    w.label(label, image->size);
    w.print("<%s>\n", field(image->name));
    // The three nested records are tested independently, so an image may print none, one or
    // several of them, in this order.
    if (const LwobImageSequence *s = image->imsq) {
        w.label("\t\t[IMSQ] (%d) ", s->size);
        w.print("<%d> <%d> <%d>\n", s->values[0], s->values[1], s->values[2]);
    }
    if (const LwobFlyerFrames *s = image->flyr) {
        w.label("\t\t[FLYR] (%d) ", s->size);
        w.print("<%d> <%d>\n", as_int(s->values[0]), as_int(s->values[1]));
    }
    if (const LwobColorCycle *s = image->imcc) {
        w.label("\t\t[IMCC] (%d) ", s->size);
        w.print("<%d> <%d> <%d>\n", s->values[0], s->values[1], s->values[2]);
    }
}

void lwob_texture(DumpWriter &w, const LwobTexture &t) {
    // This heading is unconditional, because a texture is an element of an array and not an
    // optional pointer. The lines that follow belong to it until the next unindented label.
    w.print("[%s] (%d) <%s>\n", id_text(t.id), t.size, field(t.typeName));
    lwob_word(w, "\t[TFLG] (%d) ", t.tflg);
    if (t.tref) {
        w.label("\t[TREF] (%d) ", t.tref->size);
        w.print("<%s>\n", field(t.tref->name));
    }
    lwob_vector(w, "\t[TSIZ] (%d) ", t.tsiz);
    lwob_vector(w, "\t[TCTR] (%d) ", t.tctr);
    lwob_vector(w, "\t[TFAL] (%d) ", t.tfal);
    lwob_vector(w, "\t[TVEL] (%d) ", t.tvel);
    lwob_color(w, "\t[TCLR] (%d) ", t.tclr);
    lwob_short(w, "\t[TVAL] (%d) ", t.tval);
    lwob_float(w, "\t[TAMP] (%d) ", t.tamp);
    // Entry i of each label table belongs to entry i of the matching array in the record. The
    // tables, the arrays and the loop bound of 5 have to change together.
    static constexpr const char *kFloatLabels[5] = {"\t[TFP0] (%d) ", "\t[TFP1] (%d) ", "\t[TFP2] (%d) ",
                                                    "\t[TFP3] (%d) ", "\t[TFP4] (%d) "};
    static constexpr const char *kIntLabels[5] = {"\t[TIP0] (%d) ", "\t[TIP1] (%d) ", "\t[TIP2] (%d) ",
                                                  "\t[TIP3] (%d) ", "\t[TIP4] (%d) "};
    static constexpr const char *kSpecialLabels[5] = {"\t[TSP0] (%d) ", "\t[TSP1] (%d) ", "\t[TSP2] (%d) ",
                                                      "\t[TSP3] (%d) ", "\t[TSP4] (%d) "};
    // The groups print one after another, all TFP before all TIP before all TSP. Empty slots are
    // skipped by the helpers' null test; if only slots 0 and 3 are set, the TFP0 and TFP3 lines
    // are adjacent and the label still tells the slot.
    for (int i = 0; i < 5; ++i) lwob_float(w, kFloatLabels[i], t.tfp[i]);
    for (int i = 0; i < 5; ++i) lwob_short(w, kIntLabels[i], t.tip[i]);
    for (int i = 0; i < 5; ++i) lwob_float(w, kSpecialLabels[i], t.tsp[i]);
    lwob_word(w, "\t[TFRQ] (%d) ", t.tfrq);
    lwob_image(w, "\t[TIMG] (%d) ", t.timg);
    lwob_image(w, "\t[TALP] (%d) ", t.talp);
    lwob_pair(w, "\t[TWRP] (%d) ", t.twrp);
    lwob_float(w, "\t[TAAS] (%d) ", t.taas);
    lwob_float(w, "\t[TOPC] (%d) ", t.topc);
}

// -- Clip pieces

void clip_level(DumpWriter &w, const char *label, const ClipLevel *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%f> <%d>\n", s->value, as_int(s->envelope));
}

void clip_filter(DumpWriter &w, const char *label, const ClipFilter *s) {
    if (!s) return;
    w.label(label, s->size);
    w.print("<%s> <%d>\n", field(s->server), s->flags);
    // The byte list follows its own finished line, so a filter without data gives a blank line
    // here.
    byte_list(w, s->data, s->data ? s->dataLength : 0);
}

}  // namespace

// -- Version-2 surface

void surf2_dump(ObjectDatabase *, const SurfaceRecord *r, DumpWriter &w) {
    // A null record gives no output. The text depends on the record alone, and this overload
    // neither flushes nor ends the block, so a caller can write several records through one
    // writer.
    if (!r) return;
    vec3_env(w, "[COLR] (%d) ", r->colr);
    value_env(w, "[DIFF] (%d) ", r->diff);
    value_env(w, "[LUMI] (%d) ", r->lumi);
    value_env(w, "[SPEC] (%d) ", r->spec);
    value_env(w, "[REFL] (%d) ", r->refl);
    value_env(w, "[TRAN] (%d) ", r->tran);
    value_env(w, "[TRNL] (%d) ", r->trnl);
    value_env(w, "[GLOS] (%d) ", r->glos);
    value_env(w, "[SHRP] (%d) ", r->shrp);
    value_env(w, "[BUMP] (%d) ", r->bump);
    word(w, "[SIDE] (%d) ", r->side);
    value(w, "[SMAN] (%d) ", r->sman);
    word(w, "[RFOP] (%d) ", r->rfop);
    index(w, "[RIMG] (%d) ", r->rimg);
    value_env(w, "[RSAN] (%d) ", r->rsan);
    value_env(w, "[RIND] (%d) ", r->rind);
    value_env(w, "[CLRH] (%d) ", r->clrh);
    word(w, "[TROP] (%d) ", r->trop);
    index(w, "[TIMG] (%d) ", r->timg);
    value_env(w, "[CLRF] (%d) ", r->clrf);
    value_env(w, "[ADTR] (%d) ", r->adtr);
    if (const SubGlow *g = r->glow) {
        w.label("[GLOW] (%d) ", g->size);
        w.print("<%d> <%f> <%d> <%f> <%d>\n", g->type, g->intensity, as_int(g->intensityEnvelope), g->glowSize,
                as_int(g->sizeEnvelope));
    }
    if (const SubLine *l = r->line) {
        w.label("[LINE] (%d) ", l->size);
        w.print("<%d> <%f> <%d> <%f,%f,%f> <%d>\n", l->flags, l->lineSize, as_int(l->sizeEnvelope), l->color[0],
                l->color[1], l->color[2], as_int(l->colorEnvelope));
    }
    vec3_env(w, "[LCOL] (%d) ", r->lcol);
    value_env(w, "[LSIZ] (%d) ", r->lsiz);
    value(w, "[AVAL] (%d) ", r->aval);
    value_env(w, "[GVAL] (%d) ", r->gval);
    word_value(w, "[ALPH] (%d) ", r->alph);
    // The pointer test sits in the loop condition, so a null array prints no blocks even if the
    // count is not zero.
    for (uint16_t i = 0; r->blocks && i < r->blockCount; ++i) surf2_block(w, r->blocks[i]);
    if (r->cmnt) {
        w.label("[CMNT] (%d) ", r->cmnt->size);
        w.print("<%s>\n", field(r->cmnt->text));
    }
    if (const SubVertexColor *v = r->vcol) {
        w.label("[VCOL] (%d) ", v->size);
        // The map type is an identifier and is shown as its characters, up to the first NUL byte;
        // the name is a bounded text field.
        w.print("<%f> <%d> <%s> <%s>\n", v->intensity, as_int(v->envelope), id_text(v->mapType), field(v->name));
    }
}

// -- Version-1 surface

void surf1_dump(ObjectDatabase *, const LwobSurfaceRecord *r, DumpWriter &w) {
    if (!r) return;
    lwob_color(w, "[COLR] (%d) ", r->colr);
    lwob_word(w, "[FLAG] (%d) ", r->flag);
    lwob_short(w, "[DIFF] (%d) ", r->diff);
    lwob_short(w, "[LUMI] (%d) ", r->lumi);
    lwob_short(w, "[SPEC] (%d) ", r->spec);
    lwob_short(w, "[REFL] (%d) ", r->refl);
    lwob_short(w, "[TRAN] (%d) ", r->tran);
    lwob_float(w, "[VDIF] (%d) ", r->vdif);
    lwob_float(w, "[VLUM] (%d) ", r->vlum);
    lwob_float(w, "[VSPC] (%d) ", r->vspc);
    lwob_float(w, "[VRFL] (%d) ", r->vrfl);
    lwob_float(w, "[VTRN] (%d) ", r->vtrn);
    lwob_short(w, "[GLOS] (%d) ", r->glos);
    lwob_word(w, "[RFLT] (%d) ", r->rflt);
    lwob_image(w, "[RIMG] (%d) ", r->rimg);
    lwob_float(w, "[RSAN] (%d) ", r->rsan);
    lwob_float(w, "[RIND] (%d) ", r->rind);
    lwob_float(w, "[EDGE] (%d) ", r->edge);
    lwob_float(w, "[SMAN] (%d) ", r->sman);
    lwob_float(w, "[GLOW] (%d) ", r->glow);
    lwob_pair(w, "[ALPH] (%d) ", r->alph);
    if (const LwobRawBytes *s = r->spbf) {
        w.label("[SPBF] (%d) ", s->size);
        // The label shows the stored size, but the loop stops at sizeof s->bytes when that is
        // smaller, so the number of values printed can be lower than the size on the label.
        size_t n = s->size < sizeof s->bytes ? s->size : sizeof s->bytes;
        for (size_t i = 0; i < n; ++i) w.print("<%d> ", s->bytes[i]);
        w.put("\n");
    }
    for (uint16_t i = 0; r->textures && i < r->textureCount; ++i) lwob_texture(w, r->textures[i]);
    for (uint16_t i = 0; r->shaders && i < r->shaderCount; ++i) {
        const LwobShader &s = r->shaders[i];
        w.label("[SHDR] (%d) ", s.size);
        w.print("<%s>\n", field(s.name));
        if (s.sdat) {
            w.label("[SDAT] (%d) ", s.sdat->size);
            // The label has not ended its line, so the first row of bytes continues it after a
            // tab. With null data, the list's newline simply ends the label's line.
            byte_list(w, s.sdat->data, s.sdat->data ? s.sdat->size : 0);
        }
    }
}

// -- Clip

void clip_dump(ObjectDatabase *, const ClipDescription *d, DumpWriter &w) {
    if (!d) return;
    if (d->stil) {
        w.label("[STIL] (%d) ", d->stil->size);
        w.print("<%s>\n", field(d->stil->name));
    }
    if (const ClipSequence *s = d->iseq) {
        w.label("[ISEQ] (%d) ", s->size);
        w.print("<%d> <%d> <%d> <%d> <%d> <%d> <%s> <%s>\n", s->digits, s->flags, s->offset, s->reserved, s->start,
                s->end, field(s->prefix), field(s->suffix));
    }
    if (const ClipAnimation *s = d->anim) {
        w.label("[ANIM] (%d) ", s->size);
        w.print("<%s> <%s>\n", field(s->name), field(s->server));
    }
    if (const ClipReference *s = d->xref) {
        w.label("[XREF] (%d) ", s->size);
        w.print("<%d> <%s>\n", as_int(s->index), field(s->name));
    }
    if (const ClipColorCycle *s = d->stcc) {
        w.label("[STCC] (%d) ", s->size);
        w.print("<%d> <%d> <%s>\n", s->low, s->high, field(s->name));
    }
    clip_level(w, "[CONT] (%d) ", d->cont);
    clip_level(w, "[BRIT] (%d) ", d->brit);
    clip_level(w, "[SATR] (%d) ", d->satr);
    clip_level(w, "[HUE ] (%d) ", d->hue);
    clip_level(w, "[GAMM] (%d) ", d->gamm);
    if (d->nega) {
        w.label("[NEGA] (%d) ", d->nega->size);
        w.print("<%d>\n", d->nega->value);
    }
    if (const ClipCrop *s = d->crop) {
        w.label("[CROP] (%d) ", s->size);
        w.print("<%f> <%f> <%f> <%f>\n", s->values[0], s->values[1], s->values[2], s->values[3]);
    }
    if (d->alph) {
        w.label("[ALPH] (%d) ", d->alph->size);
        w.print("<%d>\n", as_int(d->alph->clip));
    }
    if (const ClipComposite *s = d->comp) {
        w.label("[COMP] (%d) ", s->size);
        w.print("<%d> <%f> <%d>\n", as_int(s->clip), s->value, as_int(s->envelope));
    }
    clip_filter(w, "[IFLT] (%d) ", d->iflt);
    clip_filter(w, "[PFLT] (%d) ", d->pflt);
    if (d->flag) {
        w.label("[FLAG] (%d) ", d->flag->size);
        // The cast to int loses nothing, because the writer turns %x arguments back into unsigned.
        // A value of 0x80000001 prints with those same digits, and 5 prints as 0x00000005.
        w.print("<0x%08x>\n", as_int(d->flag->value));
    }
    if (const ClipTime *s = d->time) {
        w.label("[TIME] (%d) ", s->size);
        w.print("<%f> <%f> <%f>\n", s->values[0], s->values[1], s->values[2]);
    }
    if (d->amod) {
        w.label("[AMOD] (%d) ", d->amod->size);
        // The width is a minimum that pads with zeros, so 0x1f prints as 0x001f.
        w.print("<0x%04x>\n", d->amod->value);
    }
}

// -- Envelope

void envl_dump(ObjectDatabase *, const EnvelopeDescription *d, DumpWriter &w) {
    if (!d) return;
    if (d->name) {
        w.label("[NAME] (%d) ", d->name->size);
        w.print("<%s>\n", field(d->name->text));
    }
    if (d->pre) {
        w.label("[PRE ] (%d) ", d->pre->size);
        w.print("<%d>\n", d->pre->value);
    }
    if (d->type) {
        w.label("[TYPE] (%d) ", d->type->size);
        // Hex digits without a 0x prefix, unlike the clip flags: a value of 1 prints as <0001>.
        w.print("<%04x>\n", d->type->value);
    }
    // Along the next references from the first key, but never more steps
    // than there are keys.
    const EnvelopeKey *key = d->keys && d->keyCount ? &d->keys[0] : nullptr;
    // Keys appear in chain order, which need not be their order in the array. The step limit ends
    // the walk if the references form a loop: with three keys, at most three are printed. A null
    // reference ends it earlier, and keys off the chain do not appear.
    for (uint16_t n = 0; key && n < d->keyCount; ++n, key = key->next) {
        w.label("[KEY ] (%d) ", key->size);
        w.print("<%f> <%f>\n", key->time, key->value);
        // A key without a span borrows this value-initialised one, so each key printed gives a
        // [KEY ] line followed by a [SPAN] line.
        static const EnvelopeSpan kNoSpan{};
        const EnvelopeSpan &span = key->span ? *key->span : kNoSpan;
        w.label("[SPAN] (%d) ", span.size);
        w.print("<%s>", id_text(span.type));
        // Limits the parameters to kEnvelopeSpanParameters, whatever count the span carries.
        uint16_t count = span.parameterCount < kEnvelopeSpanParameters ? span.parameterCount : kEnvelopeSpanParameters;
        // The space comes before each parameter, so the line has no trailing blank, and a span
        // without parameters ends right after its type.
        for (uint16_t i = 0; i < count; ++i) w.print(" <%f>", span.parameters[i]);
        w.put("\n");
    }
    if (d->post) {
        w.label("[POST] (%d) ", d->post->size);
        w.print("<%d>\n", d->post->value);
    }
    for (uint16_t i = 0; d->channels && i < d->channelCount; ++i) {
        const EnvelopeChannel &c = d->channels[i];
        w.label("[CHAN] (%d) ", c.size);
        w.print("<%s> <%d>\n", field(c.server), c.flags);
        byte_list(w, c.data, c.data ? c.dataLength : 0);
    }
}

// -- Onto a stream

void surf2_dump(ObjectDatabase *db, const SurfaceRecord *record, FILE *stream) {
    // The writer holds a 32 KiB buffer inside itself, so each call needs that much stack. A null
    // stream is accepted and makes every write do nothing.
    DumpWriter w(stream);
    // Passing the writer selects the overload that formats the record, not this one, so there is
    // no recursion.
    surf2_dump(db, record, w);
    // Hands over the buffered text and flushes the stream before returning. The writer's
    // destructor alone would pass the text on but leave the stream unflushed.
    w.end_block();
}

void surf1_dump(ObjectDatabase *db, const LwobSurfaceRecord *record, FILE *stream) {
    DumpWriter w(stream);
    surf1_dump(db, record, w);
    w.end_block();
}

void clip_dump(ObjectDatabase *db, const ClipDescription *desc, FILE *stream) {
    DumpWriter w(stream);
    clip_dump(db, desc, w);
    w.end_block();
}

void envl_dump(ObjectDatabase *db, const EnvelopeDescription *desc, FILE *stream) {
    DumpWriter w(stream);
    envl_dump(db, desc, w);
    w.end_block();
}

}  // namespace vz
