// The operation table: every slot whose operation is built points at it; the
// others stay null until their operation exists. Slot 95 is never filled.
#include <cstddef>

#include "colors/morla_maps.h"
#include "colors/vertex_colors.h"
#include "dump/dump.h"
#include "material/material.h"
#include "objdb/db_internal.h"
#include "shading/shading.h"
#include "triangulate/triangulate.h"

// The table's size is tied to VZ_OPERATION_COUNT, so a member added or removed without changing
// the count stops the build instead of shifting the slots behind it.
static_assert(sizeof(ObjectDatabaseOperations) == VZ_OPERATION_COUNT * sizeof(void *),
              "the table holds exactly 155 pointer slots");
// The size check alone would not notice a member moved within the table. These two offsets pin
// slot 95 and the last slot: with 8-byte pointers they start at bytes 760 and 1232, and 1232 + 8
// gives the full 1240 bytes of 155 slots. Two neighbours swapped elsewhere would still pass, so
// the order of members in the struct has to be kept by hand.
static_assert(offsetof(ObjectDatabaseOperations, reserved95) == 95 * sizeof(void *), "slot 95 is reserved");
static_assert(offsetof(ObjectDatabaseOperations, GetVersion) == 154 * sizeof(void *), "last slot is 154");

namespace vz {

// Clears the whole table before filling it, so the previous contents of *ops do not matter and a
// slot without an assignment below is null, which LoadObject tests for before it calls a step.
// CreateDatabase runs this once for each new handle; the table is a part of the handle, so a slot
// changed later affects that handle alone. The 154 assignments and reserved95 together account for
// the 155 slots. ops must not be null.
void fill_operations(ObjectDatabaseOperations *ops) {
    *ops = ObjectDatabaseOperations{};
    // Slots are assigned by member name, so the order of these lines has no effect on the layout.
    // A function whose signature differs from its slot's type does not compile.
    ops->AddLayer = AddLayer;
    ops->GetNextLayer = GetNextLayer;
    ops->GetLastLayer = GetLastLayer;
    ops->GetLayerCount = GetLayerCount;
    // LoadObject makes each layer current by writing db->currentLayer itself and calls
    // SetCurrentLayer directly at the end, so a replacement in this slot is not used during a
    // load.
    ops->SetCurrentLayer = SetCurrentLayer;
    ops->GetLayer = GetLayer;
    ops->GetLayerPivot = GetLayerPivot;
    ops->SetLayerPivot = SetLayerPivot;
    ops->GetLayerParentName = GetLayerParentName;
    ops->SetLayerParentByName = SetLayerParentByName;
    ops->ComputeLayerBounds = ComputeLayerBounds;
    ops->GetLayerBounds = GetLayerBounds;
    ops->SelectPolygonType = SelectPolygonType;
    ops->StorePolygonType = StorePolygonType;
    ops->GetNextPolygonType = GetNextPolygonType;
    // DestroyDatabase calls FreeLayers, FreeSurfaces, FreeClips, FreeEnvelopes and FreeTags
    // directly, so replacing those slots does not change how a handle is torn down.
    ops->FreeLayers = FreeLayers;
    ops->GetTagCount = GetTagCount;
    ops->AddTag = AddTag;
    ops->GetTag = GetTag;
    ops->FindTag = FindTag;
    ops->FreeTags = FreeTags;
    ops->GetPointCount = GetPointCount;
    ops->AddPoint = AddPoint;
    ops->GetPoint = GetPoint;
    ops->FreePoints = FreePoints;
    ops->GetPolygonCount = GetPolygonCount;
    ops->GetPolygonVertexTotal = GetPolygonVertexTotal;
    ops->AddPolygon = AddPolygon;
    ops->GetPolygon = GetPolygon;
    ops->GetPolygonNormal = GetPolygonNormal;
    ops->CountPolygonsWithSurface = CountPolygonsWithSurface;
    ops->SetPolygonSurface = SetPolygonSurface;
    ops->SetPolygonVertices = SetPolygonVertices;
    ops->SetPolygonNormalIndices = SetPolygonNormalIndices;
    ops->SetPolygonMapIndices = SetPolygonMapIndices;
    ops->SetPolygonColorIndices = SetPolygonColorIndices;
    ops->RelinkPolygonSurfaces = RelinkPolygonSurfaces;
    ops->SelectPolygonMapList = SelectPolygonMapList;
    ops->FindPolygonMapList = FindPolygonMapList;
    ops->FreePolygons = FreePolygons;
    ops->GetNormalCount = GetNormalCount;
    ops->AddNormal = AddNormal;
    ops->FindOrAddNormal = FindOrAddNormal;
    ops->GetNormal = GetNormal;
    ops->ComputeNormals = ComputeNormals;
    ops->FreeNormals = FreeNormals;
    ops->GetMapCount = GetMapCount;
    ops->AddMap = AddMap;
    ops->FindOrAddMap = FindOrAddMap;
    ops->GetMap = GetMap;
    ops->SetMap = SetMap;
    // ProjectMaps, ComputeNormals, LoadVertexColorFile, TriangulatePolygons, SortPolygons and
    // BuildEdges are the six slots LoadObject calls through the table, in that order for each
    // layer. Replacing one changes what a load does; setting one to null makes a load that selects
    // the step report DB_ERR_PARAM while the other steps still run.
    ops->ProjectMaps = ProjectMaps;
    ops->ProjectChannelMaps = ProjectChannelMaps;
    ops->ProjectPolygonMaps = ProjectPolygonMaps;
    ops->LoadMorlaMaps = LoadMorlaMaps;
    ops->FreeMaps = FreeMaps;
    ops->GetColorCount = GetColorCount;
    ops->AddColorBytes = AddColorBytes;
    ops->AddColor = AddColor;
    ops->FindOrAddColor = FindOrAddColor;
    ops->GetColor = GetColor;
    ops->LoadVertexColorFile = LoadVertexColorFile;
    ops->FreeColors = FreeColors;
    ops->GetSurfaceCount = GetSurfaceCount;
    ops->AddSurface = AddSurface;
    ops->FindSurface = FindSurface;
    ops->GetNextSurfaceName = GetNextSurfaceName;
    ops->GetSurface = GetSurface;
    ops->SetSurfaceData = SetSurfaceData;
    ops->RenameSurface = RenameSurface;
    ops->FreeSurfaces = FreeSurfaces;
    ops->CreateMaterial = CreateMaterial;
    ops->GetMaterial = GetMaterial;
    ops->CountSurfaceTextures = CountSurfaceTextures;
    ops->FreeMaterial = FreeMaterial;
    ops->CreateTextureLayer = CreateTextureLayer;
    ops->GetTextureLayer = GetTextureLayer;
    ops->SelectTextureChannel = SelectTextureChannel;
    ops->GetClipCount = GetClipCount;
    ops->GetNextClipId = GetNextClipId;
    ops->AddClip = AddClip;
    ops->SetClipData = SetClipData;
    ops->GetClip = GetClip;
    ops->FindClipIndex = FindClipIndex;
    ops->SetClipName = SetClipName;
    ops->FindClipIdByName = FindClipIdByName;
    ops->FreeClips = FreeClips;
    ops->GetEnvelopeCount = GetEnvelopeCount;
    ops->AddEnvelope = AddEnvelope;
    ops->SetEnvelopeData = SetEnvelopeData;
    ops->GetEnvelope = GetEnvelope;
    ops->FreeEnvelopes = FreeEnvelopes;
    ops->GetEdgeCount = GetEdgeCount;
    ops->GetEdge = GetEdge;
    // The last step of a load, so it sees the polygons as triangulation and sorting left them when
    // those were selected too.
    ops->BuildEdges = BuildEdges;
    ops->FreeEdges = FreeEdges;
    ops->GetMeshCount = GetMeshCount;
    ops->GetMesh = GetMesh;
    ops->GetMeshNode = GetMeshNode;
    ops->BuildMeshes = BuildMeshes;
    ops->FreeMeshes = FreeMeshes;
    ops->SortMeshes = SortMeshes;
    ops->CountVmaps = CountVmaps;
    ops->GetNextVmap = GetNextVmap;
    ops->AddVmap = AddVmap;
    ops->SetVmapValue = SetVmapValue;
    ops->FindVmap = FindVmap;
    ops->GetVmapValue = GetVmapValue;
    ops->DeleteVmaps = DeleteVmaps;
    ops->DeleteVmap = DeleteVmap;
    ops->ClearVmap = ClearVmap;
    ops->RenameVmap = RenameVmap;
    ops->CountVmads = CountVmads;
    ops->GetNextVmad = GetNextVmad;
    ops->AddVmad = AddVmad;
    ops->SetVmadValue = SetVmadValue;
    ops->FindVmad = FindVmad;
    ops->GetVmadValue = GetVmadValue;
    ops->DeleteVmads = DeleteVmads;
    ops->DeleteVmad = DeleteVmad;
    ops->ClearVmad = ClearVmad;
    ops->CountPolygonTagMaps = CountPolygonTagMaps;
    ops->GetNextPolygonTagMap = GetNextPolygonTagMap;
    ops->AddPolygonTagMap = AddPolygonTagMap;
    ops->SetPolygonTag = SetPolygonTag;
    ops->GetPolygonTagMap = GetPolygonTagMap;
    ops->FindPolygonTagMap = FindPolygonTagMap;
    ops->GetPolygonTag = GetPolygonTag;
    ops->DeletePolygonTagMaps = DeletePolygonTagMaps;
    ops->CopyPolygonTags = CopyPolygonTags;
    ops->DeletePolygonTagMap = DeletePolygonTagMap;
    ops->AllocPolygonUserData = AllocPolygonUserData;
    ops->AllocPointUserData = AllocPointUserData;
    ops->AllocNormalUserData = AllocNormalUserData;
    ops->FreePolygonUserData = FreePolygonUserData;
    ops->FreePointUserData = FreePointUserData;
    ops->FreeNormalUserData = FreeNormalUserData;
    ops->BuildPointLinks = BuildPointLinks;
    ops->BuildNormalLinks = BuildNormalLinks;
    ops->FreePointLinks = FreePointLinks;
    ops->FreeNormalLinks = FreeNormalLinks;
    ops->TranslatePoints = TranslatePoints;
    ops->ScalePoints = ScalePoints;
    ops->TriangulatePolygon = TriangulatePolygon;
    ops->TriangulatePolygons = TriangulatePolygons;
    ops->SortPolygons = SortPolygons;
    ops->SortSurfaces = SortSurfaces;
    // Depends on the table it is stored in: the readers are called directly, but the steps after
    // them go through db->operations.
    ops->LoadObject = LoadObject;
    // Calls the writers directly and uses no other slot. After a successful LWOB save, errorDetail
    // can hold a "DROPPED: " list even though the result is DB_OK.
    ops->SaveObject = SaveObject;
    ops->CloneDatabase = CloneDatabase;
    ops->DumpObject = DumpObject;
    // Fetching the text resets lastError, so a caller that still needs the code must read it
    // first, as error_text does for LoadObject.
    ops->GetErrorText = GetErrorText;
    ops->LogPrintf = LogPrintf;
    ops->GetVersion = GetVersion;
}

}  // namespace vz
