#!/usr/bin/env python3
"""Writes the sales-document templates of this folder (.fr3 XML, the subset src/platform/report reads).

Run it from this folder after changing a layout: python3 make_templates.py
The fiscal templates print the document from the data sets the renderings build from its XML
(declared here as application-provided data sets) and read only what the XML lacks through
queries keyed by the variable DOCTO_ID; the remissions print from the ERP's tables. Every
template prints the variables the PDF renderings set; a variable a rendering does not set
prints empty.
"""
from xml.sax.saxutils import quoteattr

PAGE_WIDTH = 718.1107  # 190 mm of A4 between 10 mm margins, in designer pixels
STAMP_VARS = ["SELLO_SAT", "QRCODE", "UUID", "CERTIFICADO_SAT", "FECHA_TIMBRADO", "SELLO_CFD", "CADENA_ORIGINAL"]
CFD_VARS = ["CADENA_ORIGINAL", "ANO_APROBACION", "NO_APROBACION"]


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".").replace(".", ",")


def height_of(pt):
    return str(-round(pt * 96 / 72))


class Builder:
    def __init__(self):
        self.count = 0

    def memo(self, left, top, width, height, text, pt=8, bold=False, align="haLeft", frame=0, fill=None,
             fmt=None, stretch=False, valign="vaTop", wrap=True, font="Arial"):
        """stretch: False, True (grows with its text) or "max" (grows, and fills its band's height)."""
        self.count += 1
        a = [("Name", "Memo%d" % self.count), ("Left", num(left)), ("Top", num(top)), ("Width", num(width)),
             ("Height", num(height))]
        if stretch:
            a.append(("StretchMode", "smMaxHeight" if stretch == "max" else "smActualHeight"))
        # A view moves down only when one above it grows over it, so that a long name on the
        # left does not push down the boxes on the right.
        a.append(("ShiftMode", "smWhenOverlapped"))
        if fmt:
            a += [("DisplayFormat.FormatStr", fmt), ("DisplayFormat.Kind", "fkNumeric")]
        a += [("Font.Charset", "1"), ("Font.Color", "0"), ("Font.Height", height_of(pt)), ("Font.Name", font),
              ("Font.Style", "1" if bold else "0"), ("Frame.Typ", str(frame))]
        if fill is not None:
            a.append(("Fill.BackColor", str(fill)))
        a += [("HAlign", align), ("ParentFont", "False"), ("VAlign", valign)]
        if not wrap:
            a.append(("WordWrap", "False"))
        a.append(("Text", text))
        return "<TfrxMemoView " + " ".join("%s=%s" % (k, quoteattr(v, {'"': "&#34;", "\n": "&#13;&#10;"})) for k, v in a) + "/>"

    def line(self, left, top, width):
        self.count += 1
        return '<TfrxLineView Name="Line%d" Left="%s" Top="%s" Width="%s" Height="0" Color="0" Frame.Typ="4" Frame.Width="0,5"/>' % (
            self.count, num(left), num(top), num(width))

    def qr(self, left, top, size, variable):
        self.count += 1
        return ('<TfrxBarcode2DView Name="QR%d" Left="%s" Top="%s" Width="%s" Height="%s" BarType="bcCodeQR" '
                'BarProperties.Encoding="qrAuto" BarProperties.QuietZone="0" BarProperties.ErrorLevels="ecM" '
                'BarProperties.PixelSize="4" Expression="&#60;%s&#62;" Frame.Typ="0" Rotation="0" ShowText="False" '
                'QuietZone="0"/>') % (self.count, num(left), num(top), num(size), num(size), variable)


def band(cls, name, top, height, views, extra=""):
    return '    <%s Name="%s" Height="%s" Left="0" Top="%s" Width="%s"%s>\n%s\n    </%s>' % (
        cls, name, num(height), num(top), num(PAGE_WIDTH), extra, "\n".join("      " + v for v in views), cls)


def prop_params(params):
    """The designer's PropData for a query's parameter list: name, DataType, expression."""
    out = bytearray()
    for key, val in (("pLeft", 8), ("pTop", 8)):
        out += bytes([len(key)]) + key.encode() + bytes([2, val])
    out += bytes([10]) + b"Parameters" + bytes([1])
    for name, dtype, expr in params:
        escaped = expr.replace("<", "&#60;").replace(">", "&#62;").replace('"', "&#34;")
        s = (' Name="%s" DataType="%s" Expression="%s"' % (name, dtype, escaped)).encode("cp1252")
        out += bytes([1, 6, len(s)]) + s + bytes([0])
    out += bytes([0])
    return out.hex().upper()


def query(name, sql, params=(("DOCTO_ID", "ftInteger", "<DOCTO_ID>"),)):
    text = sql.strip().replace("\n", "&#13;&#10;")
    return ('    <TfrxFIBQuery Name="%s" UserName="%s" CloseDataSource="True" IgnoreDupParams="False" '
            'SQL.Text=%s PropData="%s"/>') % (name, name, quoteattr(text).replace("&amp;#13;&amp;#10;", "&#13;&#10;"),
                                             prop_params(params) if params else prop_params([]))


EMPRESA = "SELECT FIRST 1 NOMBRE, RFC, CALLE, CIUDAD, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL FROM DATOS_EMPRESA"

# The fiscal document, as the PDF renderings hand it over (src/cfdi/common/pdf_data_sets.h):
# the same columns for every version, a value the version lacks being empty.
DOCUMENT_SETS = {
    "dsComprobante": ["VERSION", "SERIE", "FOLIO", "FECHA", "TIPO_COMPROBANTE", "FORMA_PAGO", "METODO_PAGO",
                      "CONDICIONES_PAGO", "LUGAR_EXPEDICION", "MONEDA", "TIPO_CAMBIO", "EXPORTACION", "SUBTOTAL",
                      "DESCUENTO", "TOTAL", "NO_CERTIFICADO", "EMISOR_RFC", "EMISOR_NOMBRE", "EMISOR_REGIMEN",
                      "RECEPTOR_RFC", "RECEPTOR_NOMBRE", "RECEPTOR_REGIMEN", "RECEPTOR_CP", "RECEPTOR_RESIDENCIA",
                      "RECEPTOR_NUM_REG_ID_TRIB", "USO_CFDI", "UUID", "FECHA_TIMBRADO", "NO_CERTIFICADO_SAT",
                      "RFC_PROV_CERTIF", "TIPO_RELACION", "GLOBAL_PERIODICIDAD", "GLOBAL_MESES", "GLOBAL_ANO",
                      "TOTAL_TRASLADOS", "TOTAL_RETENCIONES", "TOTALES_PAGOS"],
    "dsConceptos": ["NUMERO", "CLAVE_PROD_SERV", "NO_IDENTIFICACION", "CANTIDAD", "CLAVE_UNIDAD", "UNIDAD",
                    "DESCRIPCION", "VALOR_UNITARIO", "DESCUENTO", "IMPORTE", "OBJETO_IMP", "IMPUESTOS", "DETALLE"],
    "dsImpuestos": ["TIPO", "IMPUESTO", "NOMBRE", "TIPO_FACTOR", "TASA_O_CUOTA", "BASE", "IMPORTE"],
    "dsRelacionados": ["TIPO_RELACION", "UUID"],
    "dsPagos": ["NUMERO", "FECHA_PAGO", "FORMA_PAGO", "MONEDA", "TIPO_CAMBIO", "MONTO", "NUM_OPERACION", "IMPUESTOS"],
    "dsDoctosPagados": ["PAGO", "ID_DOCUMENTO", "SERIE", "FOLIO", "MONEDA", "TIPO_CAMBIO", "METODO_PAGO", "NUM_PARCIALIDAD",
                        "IMP_SALDO_ANT", "IMP_PAGADO", "IMP_SALDO_INSOLUTO", "OBJETO_IMP", "DETALLE"],
}


def user_dataset(name, fields):
    return '    <TfrxUserDataSet Name="%s" UserName="%s" Fields.Text="%s"/>' % (name, name, "&#13;&#10;".join(fields))


# What the fiscal document does not hold: the ERP folio and the receiver's address.
ERP_DOCTO = {
    "VE": """SELECT D.FOLIO, DC.CALLE
FROM DOCTOS_VE D
LEFT JOIN DIRS_CLIENTES DC ON DC.DIR_CLI_ID = D.DIR_CLI_ID
WHERE D.DOCTO_VE_ID = :DOCTO_ID""",
    "PV": """SELECT D.FOLIO, DC.CALLE
FROM DOCTOS_PV D
LEFT JOIN DIRS_CLIENTES DC ON DC.DIR_CLI_ID = D.DIR_CLI_ID
WHERE D.DOCTO_PV_ID = :DOCTO_ID""",
    "PA": """SELECT D.FOLIO, DC.CALLE
FROM DOCTOS_CC D
LEFT JOIN DIRS_CLIENTES DC ON DC.CLIENTE_ID = D.CLIENTE_ID AND DC.ES_DIR_PPAL = 'S'
WHERE D.DOCTO_CC_ID = :DOCTO_ID""",
}

# A remission has no fiscal document: it prints from the ERP's tables, its total being
# TOTAL_A_PAGAR of the totals procedure and its parts the procedure's own figures.
REMISION_DOCTO = """SELECT D.FOLIO, D.FECHA, D.DESCRIPCION, C.NOMBRE AS CLIENTE, DC.RFC_CURP, DC.CALLE, DC.CODIGO_POSTAL
FROM DOCTOS_VE D
JOIN CLIENTES C ON C.CLIENTE_ID = D.CLIENTE_ID
LEFT JOIN DIRS_CLIENTES DC ON DC.DIR_CLI_ID = D.DIR_CLI_ID
WHERE D.DOCTO_VE_ID = :DOCTO_ID"""
REMISION_DET = """SELECT DD.CLAVE_ARTICULO, A.NOMBRE AS ARTICULO, A.UNIDAD_VENTA, L.UNIDADES, L.PRECIO_UNITARIO,
  L.PCTJE_DSCTO, R.IMPORTE, R.DSCTO
FROM LINEAS_DOCTO('VE', :DOCTO_ID) L
JOIN DOCTOS_VE_DET DD ON DD.DOCTO_VE_DET_ID = L.DET_ID
JOIN ARTICULOS A ON A.ARTICULO_ID = L.ARTICULO_ID
LEFT JOIN IMPORTE_RENGLON(L.UNIDADES, L.PRECIO_UNITARIO, L.PCTJE_DSCTO) R ON 1 = 1"""
REMISION_TOTALES = """SELECT SUBTOTAL, DSCTO_ARTS, DSCTO_EXTRA_IMPORTE, DSCTO_ARTS + DSCTO_EXTRA_IMPORTE AS DESCUENTOS,
  IMPORTE_NETO, FLETES, OTROS_CARGOS, TOTAL_IMPUESTOS, TOTAL_RETENCIONES, TOTAL_A_PAGAR
FROM CALC_TOTALES_DOCTO_VE(:DOCTO_ID, 'S')"""

W = PAGE_WIDTH
MONEY = "#,##0.00"


def f(ds, col):
    return '[%s."%s"]' % (ds, col)


def table(b, cols, font=7):
    """A heading row and a data row for columns (x, width, heading, text, align, format)."""
    # Every cell of a row takes the row's height, so that its rules line up.
    header = [b.memo(x, 0, cw, 22, label, pt=font, bold=True, align=al, frame=15, fill=14737632, valign="vaCenter",
                     stretch="max")
              for x, cw, label, _, al, _ in cols]
    row = [b.memo(x, 0, cw, 14, text, pt=font, align=al, frame=8, fmt=fm, stretch="max")
           for x, cw, _, text, al, fm in cols]
    return header, row


def lines(first, second):
    """Two multi-line values one under the other, without a blank line for an empty one."""
    return ("[IIF(%s = '', %s, IIF(%s = '', %s, %s + ''#13#10 + %s))]"
            % (second, first, first, second, first, second))


def either(variable, col):
    """A stamp value the rendering sets, or the document's own where it sets none."""
    return "[IIF(<%s> <> '', <%s>, <dsComprobante.\"%s\">)]" % (variable, variable, col)


def pairs(b, top, x, width, items, pt=7):
    """Label and value lines: "label: value" one under the other."""
    return [b.memo(x, top + 12 * i, width, 12, "%s: %s" % (label, value), pt=pt, stretch=True)
            for i, (label, value) in enumerate(items)]


def totals_band(b, top, dataset, parts, total):
    """The amount in words beside the parts of the total, one under the other, and the total."""
    views = []
    for n, (label, text) in enumerate(parts):
        views += [b.memo(430, 4 + 14 * n, 160, 14, label + ":", pt=8, align="haRight"),
                  b.memo(590, 4 + 14 * n, W - 590, 14, text, pt=8, align="haRight")]
    n = len(parts)
    views += [b.memo(430, 6 + 14 * n, 160, 16, "Total:", pt=9, bold=True, align="haRight"),
              b.memo(590, 6 + 14 * n, W - 590, 16, total, pt=9, bold=True, align="haRight"),
              b.memo(0, 4, 420, 14, "Importe con letra:", pt=8, bold=True),
              b.memo(0, 18, 420, 14, "[TT_LETRA]", pt=8, stretch=True)]
    return band("TfrxMasterData", "Totales", top, 6 + 14 * n + 20, views,
                ' DataSet="%s" DataSetName="%s" RowCount="0" Stretched="True"' % (dataset, dataset))


def fiscal_template(title, module, mode):
    """A stamped ("CFDI") or self-sealed ("CFD") document of any version, printed from its XML."""
    b = Builder()
    variables = ["DOCTO_ID", "TT_LETRA", "SELLO_DIGITAL", "CERTIFICADO"] + (STAMP_VARS if mode == "CFDI" else CFD_VARS)
    c = lambda col: f("dsComprobante", col)
    ref = lambda col: '<dsComprobante."%s">' % col
    bands = []

    # Every page names the issuer, the document, its folio and its UUID.
    header = [
        b.memo(0, 0, 440, 20, c("EMISOR_NOMBRE"), pt=12, bold=True, stretch=True),
        b.memo(0, 20, 440, 14, "RFC: %s    Régimen fiscal: %s" % (c("EMISOR_RFC"), c("EMISOR_REGIMEN")), pt=8, stretch=True),
        b.memo(0, 34, 440, 26, '[dsEmpresa."CALLE"], [dsEmpresa."CIUDAD"], [dsEmpresa."ESTADO"], C.P. [dsEmpresa."CODIGO_POSTAL"]', pt=7,
               stretch=True),
        b.memo(450, 0, W - 450, 20, title, pt=11, bold=True, align="haCenter", frame=15, fill=15790320, valign="vaCenter"),
        b.memo(450, 22, W - 450, 14, 'Folio: [dsDocto."FOLIO"]', pt=9, bold=True, align="haRight"),
        b.memo(450, 36, W - 450, 12, "Serie y folio del CFDI: %s %s" % (c("SERIE"), c("FOLIO")), pt=7, align="haRight"),
    ]
    if mode == "CFDI":
        header.append(b.memo(300, 48, W - 300, 12, "Folio fiscal (UUID): " + either("UUID", "UUID"), pt=7, bold=True,
                             align="haRight"))
    header.append(b.line(0, 62, W))
    bands.append(band("TfrxPageHeader", "PageHeader1", 0, 64, header, ' Stretched="True"'))

    left = [("Tipo de comprobante", c("TIPO_COMPROBANTE")), ("Versión", c("VERSION")),
            ("Fecha y hora de emisión", c("FECHA")), ("Lugar de expedición (C.P.)", c("LUGAR_EXPEDICION")),
            ("Exportación", c("EXPORTACION")), ("No. de certificado del emisor", either("CERTIFICADO", "NO_CERTIFICADO")),
            ("Información global (periodicidad, meses, año)",
             "%s %s %s" % (c("GLOBAL_PERIODICIDAD"), c("GLOBAL_MESES"), c("GLOBAL_ANO")))]
    right = [("Método de pago", c("METODO_PAGO")), ("Forma de pago", c("FORMA_PAGO")),
             ("Condiciones de pago", c("CONDICIONES_PAGO")),
             ("Moneda", "%s    Tipo de cambio: %s" % (c("MONEDA"), c("TIPO_CAMBIO")))]
    if mode == "CFDI":
        right += [("No. de certificado del SAT", either("CERTIFICADO_SAT", "NO_CERTIFICADO_SAT")),
                  ("Fecha y hora de certificación", either("FECHA_TIMBRADO", "FECHA_TIMBRADO"))]
    else:
        right += [("Año y número de aprobación", "[ANO_APROBACION] [NO_APROBACION]")]
    title_views = pairs(b, 2, 0, 355, left) + pairs(b, 2, 360, W - 360, right)
    top = 2 + 12 * max(len(left), len(right)) + 4
    title_views += [
        b.line(0, top, W),
        b.memo(0, top + 2, W, 14, "Receptor: " + c("RECEPTOR_NOMBRE"), pt=8, bold=True, stretch=True),
        b.memo(0, top + 16, 355, 12, "RFC: " + c("RECEPTOR_RFC"), pt=7),
        b.memo(360, top + 16, W - 360, 12, "Uso del CFDI: " + c("USO_CFDI"), pt=7),
        b.memo(0, top + 28, 355, 12, "Régimen fiscal: " + c("RECEPTOR_REGIMEN"), pt=7, stretch=True),
        b.memo(360, top + 28, W - 360, 12, "Domicilio fiscal (C.P.): " + c("RECEPTOR_CP"), pt=7),
        b.memo(0, top + 40, W, 12, 'Domicilio: [dsDocto."CALLE"]', pt=7, stretch=True),
        # A receiver abroad: its country of tax residence and its tax identity there.
        b.memo(0, top + 52, W, 12, "[IIF((%s = '') and (%s = ''), '', 'Residencia fiscal: ' + %s + "
               "'    Número de registro de identidad fiscal: ' + %s)]"
               % (ref("RECEPTOR_RESIDENCIA"), ref("RECEPTOR_NUM_REG_ID_TRIB"), ref("RECEPTOR_RESIDENCIA"),
                  ref("RECEPTOR_NUM_REG_ID_TRIB")), pt=7, stretch=True),
    ]
    y = top + 66
    # The page header comes first on every page, so the document's data is the first data band.
    bands.append(band("TfrxMasterData", "Datos", 70, y, title_views,
                      ' DataSet="dsComprobante" DataSetName="dsComprobante" RowCount="0" Stretched="True"'))
    y += 80

    def data(name, dataset, cols, heading=None, below=None):
        """below: (x, text) of a line under the row, inside it (the row's cells reach below it)."""
        nonlocal y
        head, row = table(b, cols)
        if below:
            row.append(b.memo(below[0], 14, W - below[0], 10, below[1], pt=6, stretch=True))
        if heading:
            head = [b.memo(0, 0, W, 14, heading, pt=8, bold=True)] + [v.replace('Top="0"', 'Top="14"', 1) for v in head]
        bands.append(band("TfrxHeader", "Header" + name, y, 36 if heading else 22, head, ' ReprintOnNewPage="True" Stretched="True"'))
        bands.append(band("TfrxMasterData", name, y + 40, 24 if below else 14, row,
                          ' DataSet="%s" DataSetName="%s" RowCount="0" Stretched="True"' % (dataset, dataset)))
        y += 80

    r = lambda col: f("dsRelacionados", col)
    data("Relacionados", "dsRelacionados", [(0, 150, "Tipo de relación", r("TIPO_RELACION"), "haCenter", None),
                                             (150, W - 150, "CFDI relacionado (UUID)", r("UUID"), "haLeft", None)],
         heading="Documentos relacionados")

    k = lambda col: f("dsConceptos", col)
    concept_cols = [(0, 58, "Clave prod./serv.", k("CLAVE_PROD_SERV"), "haLeft", None),
                    (58, 78, "No. identificación", k("NO_IDENTIFICACION"), "haLeft", None),
                    (136, 46, "Cantidad", k("CANTIDAD"), "haRight", None),
                    (182, 50, "Unidad", "%s %s" % (k("CLAVE_UNIDAD"), k("UNIDAD")), "haCenter", None),
                    (232, 200, "Descripción", k("DESCRIPCION"), "haLeft", None),
                    (432, 78, "Valor unitario", k("VALOR_UNITARIO"), "haRight", None),
                    (510, 60, "Descuento", k("DESCUENTO"), "haRight", None),
                    (570, 80, "Importe", k("IMPORTE"), "haRight", None),
                    (650, W - 650, "Objeto imp.", k("OBJETO_IMP"), "haCenter", None)]
    head, row = table(b, concept_cols)
    # The concept's taxes under its description, inside its row: the row's cells reach below them.
    # Then what else the concept holds: pedimentos, property account, third party, parts.
    row.append(b.memo(232, 14, W - 232, 10, lines('<dsConceptos."IMPUESTOS">', '<dsConceptos."DETALLE">'), pt=6,
                      stretch=True))
    bands.append(band("TfrxHeader", "HeaderConceptos", y, 22, head, ' ReprintOnNewPage="True" Stretched="True"'))
    bands.append(band("TfrxMasterData", "Conceptos", y + 40, 24, row,
                      ' DataSet="dsConceptos" DataSetName="dsConceptos" RowCount="0" Stretched="True"'))
    y += 80

    if module == "PA":
        p = lambda col: f("dsPagos", col)
        data("Pagos", "dsPagos", [(0, 30, "Pago", p("NUMERO"), "haCenter", None),
                                  (30, 130, "Fecha de pago", p("FECHA_PAGO"), "haLeft", None),
                                  (160, 80, "Forma de pago", p("FORMA_PAGO"), "haCenter", None),
                                  (240, 60, "Moneda", p("MONEDA"), "haCenter", None),
                                  (300, 90, "Tipo de cambio", p("TIPO_CAMBIO"), "haRight", None),
                                  (390, 110, "Monto", p("MONTO"), "haRight", None),
                                  (500, W - 500, "Número de operación", p("NUM_OPERACION"), "haLeft", None)],
             heading="Pagos recibidos", below=(30, p("IMPUESTOS")))
        d = lambda col: f("dsDoctosPagados", col)
        data("DoctosPagados", "dsDoctosPagados",
             # "Pago" as wide as in the payments above, so that the heading stays whole.
             [(0, 30, "Pago", d("PAGO"), "haCenter", None),
              (30, 200, "Documento pagado (UUID)", d("ID_DOCUMENTO"), "haLeft", None),
              (230, 51, "Serie y folio", "%s %s" % (d("SERIE"), d("FOLIO")), "haLeft", None),
              (281, 42, "Moneda", d("MONEDA"), "haCenter", None),
              # Pagos 2.0 gives no method per paid document: a 1.0 one prints under the row.
              (323, 80, "Tipo de cambio o equivalencia", d("TIPO_CAMBIO"), "haRight", None),
              (403, 57, "Parcialidad", d("NUM_PARCIALIDAD"), "haCenter", None),
              (460, 88, "Saldo anterior", d("IMP_SALDO_ANT"), "haRight", None),
              (548, 86, "Importe pagado", d("IMP_PAGADO"), "haRight", None),
              (634, W - 634, "Saldo insoluto", d("IMP_SALDO_INSOLUTO"), "haRight", None)],
             heading="Documentos que se pagan", below=(30, d("DETALLE")))
        bands.append(band("TfrxMasterData", "TotalesPagos", y, 14, [
            b.memo(0, 2, W, 12, "[IIF(%s = '', '', 'Totales de los pagos:'#13#10 + %s)]"
                   % (ref("TOTALES_PAGOS"), ref("TOTALES_PAGOS")), pt=7, stretch=True)],
            ' DataSet="dsComprobante" DataSetName="dsComprobante" RowCount="0" Stretched="True"'))
        y += 40

    i = lambda col: f("dsImpuestos", col)
    data("Impuestos", "dsImpuestos", [(0, 90, "Tipo", i("TIPO"), "haLeft", None),
                                      (90, 110, "Impuesto", "%s (%s)" % (i("NOMBRE"), i("IMPUESTO")), "haLeft", None),
                                      (200, 90, "Tipo factor", i("TIPO_FACTOR"), "haCenter", None),
                                      (290, 110, "Tasa o cuota", i("TASA_O_CUOTA"), "haRight", None),
                                      (400, 150, "Base", i("BASE"), "haRight", None),
                                      (550, W - 550, "Importe", i("IMPORTE"), "haRight", None)],
         heading="Impuestos del comprobante")

    # The totals as the document states them, which add up to its total.
    bands.append(totals_band(b, y, "dsComprobante", [("Subtotal", c("SUBTOTAL")), ("Descuento", c("DESCUENTO")),
                                                     ("Impuestos trasladados", c("TOTAL_TRASLADOS")),
                                                     ("Impuestos retenidos", c("TOTAL_RETENCIONES"))], c("TOTAL")))
    y += 120

    # The QR code and the seals in one band: they go to the next page together, never split.
    x = 140 if mode == "CFDI" else 0
    seals = []
    if mode == "CFDI":
        seals = [b.qr(0, 6, 130, "QRCODE")]
        texts = [("Sello digital del CFDI:", "[SELLO_DIGITAL]"), ("Sello digital del SAT:", "[SELLO_SAT]"),
                 ("Cadena original del complemento de certificación digital del SAT:", "[CADENA_ORIGINAL]"),
                 # The stamp repeats the document's seal; it is printed apart only when it differs.
                 ("[IIF((<SELLO_CFD> = '') or (<SELLO_CFD> = <SELLO_DIGITAL>), '', 'Sello del CFDI en el timbre:')]",
                  "[IIF((<SELLO_CFD> = '') or (<SELLO_CFD> = <SELLO_DIGITAL>), '', <SELLO_CFD>)]")]
    else:
        texts = [("Sello digital:", "[SELLO_DIGITAL]"), ("Cadena original:", "[CADENA_ORIGINAL]")]
    for n, (label, value) in enumerate(texts):
        seals += [b.memo(x, 4 + 24 * n, W - x, 12, label, pt=7, bold=True, stretch=True),
                  b.memo(x, 16 + 24 * n, W - x, 12, value, pt=6, stretch=True, font="Courier New")]
    bands.append(band("TfrxReportSummary", "ReportSummary1", y, max(140 if mode == "CFDI" else 0, 4 + 24 * len(texts)),
                      seals, ' Stretched="True"'))
    y += 200
    note = {"CFDI": "Este documento es una representación impresa de un CFDI.",
            "CFD": "Este documento es una representación impresa de un comprobante fiscal digital."}[mode]
    bands.append(band("TfrxPageFooter", "PageFooter1", y, 22,
                      [b.line(0, 2, W), b.memo(0, 4, 500, 16, note, pt=7),
                       b.memo(500, 4, W - 500, 16, "Página [Page#] de [TotalPages#]", pt=7, align="haRight")]))

    sources = [query("dsEmpresa", EMPRESA, params=()), query("dsDocto", ERP_DOCTO[module])]
    sources += [user_dataset(name, fields) for name, fields in DOCUMENT_SETS.items()]
    return report_xml(title, variables, ["dsEmpresa", "dsDocto"] + list(DOCUMENT_SETS), sources, bands)


def remission_template(title):
    b = Builder()
    variables = ["DOCTO_ID", "TT_LETRA", "SELLO_DIGITAL", "CERTIFICADO"]
    bands = []
    e = lambda col: f("dsEmpresa", col)
    bands.append(band("TfrxPageHeader", "PageHeader1", 0, 64, [
        b.memo(0, 0, 440, 20, e("NOMBRE"), pt=12, bold=True, stretch=True),
        b.memo(0, 20, 440, 14, "RFC: %s    Régimen fiscal: %s" % (e("RFC"), e("REGIMEN_FISCAL")), pt=8, stretch=True),
        b.memo(0, 34, 440, 26, "%s, %s, %s, C.P. %s" % (e("CALLE"), e("CIUDAD"), e("ESTADO"), e("CODIGO_POSTAL")), pt=7,
               stretch=True),
        b.memo(450, 0, W - 450, 20, title, pt=11, bold=True, align="haCenter", frame=15, fill=15790320, valign="vaCenter"),
        b.memo(450, 22, W - 450, 14, 'Folio: [dsDocto."FOLIO"]', pt=9, bold=True, align="haRight"),
        b.memo(450, 36, W - 450, 12, "Fecha: [FormatDateTime('dd/mm/yyyy', <dsDocto.\"FECHA\">)]", pt=8, align="haRight"),
        b.line(0, 62, W)], ' Stretched="True"'))
    d = lambda col: f("dsDocto", col)
    bands.append(band("TfrxMasterData", "Cliente", 70, 56, [
        b.memo(0, 2, W, 14, "Cliente: " + d("CLIENTE"), pt=8, bold=True, stretch=True),
        b.memo(0, 16, 355, 12, "RFC: " + d("RFC_CURP"), pt=7),
        b.memo(360, 16, W - 360, 12, "C.P.: " + d("CODIGO_POSTAL"), pt=7),
        b.memo(0, 28, W, 12, "Domicilio: " + d("CALLE"), pt=7, stretch=True),
        b.memo(0, 40, W, 12, "Descripción: " + d("DESCRIPCION"), pt=7, stretch=True)],
        ' DataSet="dsDocto" DataSetName="dsDocto" RowCount="0" Stretched="True"'))
    l = lambda col: f("dsDet", col)
    head, row = table(b, [(0, 70, "Clave", l("CLAVE_ARTICULO"), "haLeft", None),
                          (70, 250, "Descripción", l("ARTICULO"), "haLeft", None),
                          (320, 50, "Unidad", l("UNIDAD_VENTA"), "haCenter", None),
                          (370, 60, "Cantidad", l("UNIDADES"), "haRight", "#,##0.#####"),
                          # The price with the decimals it is stored with, two at least.
                          (430, 90, "Precio unitario", l("PRECIO_UNITARIO"), "haRight", "#,##0.00####"),
                          (520, 50, "Desc. %", l("PCTJE_DSCTO"), "haRight", "0.####"),
                          (570, 70, "Descuento", l("DSCTO"), "haRight", MONEY),
                          (640, W - 640, "Importe", l("IMPORTE"), "haRight", MONEY)])
    bands.append(band("TfrxHeader", "HeaderDet", 140, 22, head, ' ReprintOnNewPage="True" Stretched="True"'))
    bands.append(band("TfrxMasterData", "MasterData1", 170, 14, row,
                      ' DataSet="dsDet" DataSetName="dsDet" RowCount="0" Stretched="True"'))
    t = lambda col: "[FormatFloat('%s', <dsTotales.\"%s\">)]" % (MONEY, col)
    bands.append(totals_band(b, 220, "dsTotales", [("Subtotal", t("SUBTOTAL")), ("Descuentos", t("DESCUENTOS")),
                                                   ("Fletes", t("FLETES")), ("Otros cargos", t("OTROS_CARGOS")),
                                                   ("Impuestos trasladados", t("TOTAL_IMPUESTOS")),
                                                   ("Impuestos retenidos", t("TOTAL_RETENCIONES"))], t("TOTAL_A_PAGAR")))
    # A remission carries no seal; whatever seal and certificate a rendering hands over is printed.
    bands.append(band("TfrxReportSummary", "ReportSummary1", 360, 30, [
        b.memo(0, 4, W, 12, "[IIF(<CERTIFICADO> = '', '', 'No. de certificado: ' + <CERTIFICADO>)]", pt=7, stretch=True),
        b.memo(0, 16, W, 12, "[IIF(<SELLO_DIGITAL> = '', '', 'Sello digital:')]", pt=7, stretch=True),
        b.memo(0, 28, W, 12, "[SELLO_DIGITAL]", pt=6, stretch=True, font="Courier New")], ' Stretched="True"'))
    bands.append(band("TfrxPageFooter", "PageFooter1", 420, 22,
                      [b.line(0, 2, W), b.memo(0, 4, 500, 16, "Este documento no es un comprobante fiscal.", pt=7),
                       b.memo(500, 4, W - 500, 16, "Página [Page#] de [TotalPages#]", pt=7, align="haRight")]))
    sources = [query("dsEmpresa", EMPRESA, params=()), query("dsDocto", REMISION_DOCTO), query("dsDet", REMISION_DET),
               query("dsTotales", REMISION_TOTALES)]
    return report_xml(title, variables, ["dsEmpresa", "dsDocto", "dsDet", "dsTotales"], sources, bands)


def report_xml(title, variables, datasets, sources, bands):
    var_items = "\n".join('    <item Name="%s" Value="%s"/>' % (v, "0" if v == "DOCTO_ID" else "&#39;&#39;")
                          for v in variables)
    items = "\n".join('    <item DataSet="%s" DataSetName="%s"/>' % (d, d) for d in datasets)
    return """<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="6.9.3" DotMatrixReport="False" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" PrintOptions.PrintOnSheet="0" ReportOptions.Description.Text="%s" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
%s
  </Datasets>
  <Variables>
    <item Name=" Documento"/>
%s
  </Variables>
  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000">
%s
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="215,9" PaperHeight="279,4" PaperSize="1" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" Frame.Typ="0">
%s
  </TfrxReportPage>
</TfrxReport>
""" % (title, items, var_items, "\n".join(sources), "\n".join(bands))


# The 3.3-named templates also print 3.2, 2.2 and 4.0 documents: the layout depends on the
# document's kind only, never on its version.
TEMPLATES = [
    ("Factura_VE_CFDI.fr3", "FACTURA", "VE", "CFDI"),
    ("Factura_VE_CFD.fr3", "FACTURA", "VE", "CFD"),
    ("Factura_PV_CFDI.fr3", "FACTURA", "PV", "CFDI"),
    ("Factura_PV_CFD.fr3", "FACTURA", "PV", "CFD"),
    ("Credito_VE_CFDI.fr3", "NOTA DE CRÉDITO", "VE", "CFDI"),
    ("Credito_PV_CFDI.fr3", "NOTA DE CRÉDITO", "PV", "CFDI"),
    ("Pago_CFDI.fr3", "RECIBO DE PAGO", "PA", "CFDI"),
    ("Remision.fr3", "REMISIÓN", "VE", ""),
    ("Factura_VE_CFDI40.fr3", "FACTURA CFDI 4.0", "VE", "CFDI"),
    ("Factura_PV_CFDI40.fr3", "FACTURA CFDI 4.0", "PV", "CFDI"),
    ("Credito_VE_CFDI40.fr3", "NOTA DE CRÉDITO CFDI 4.0", "VE", "CFDI"),
    ("Credito_PV_CFDI40.fr3", "NOTA DE CRÉDITO CFDI 4.0", "PV", "CFDI"),
    ("Pago_CFDI40.fr3", "RECIBO DE PAGO CFDI 4.0", "PA", "CFDI"),
    ("DOCTO_REM.fr3", "REMISIÓN", "VE", ""),
]

if __name__ == "__main__":
    for name, title, module, mode in TEMPLATES:
        with open(name, "w", encoding="utf-8", newline="\n") as out:
            out.write(remission_template(title) if not mode else fiscal_template(title, module, mode))
