// Small fiscal documents that exercise what the cadena builders and readers must handle.
#pragma once

namespace cfdi_test {

// CFDI 3.3 under a prefix of its own, with related documents, a foreign receiver, a concept with
// transfers, withholdings, customs numbers (one in the default namespace, one in none), a
// property account, a Parte, blanks, a tab and a line break in values, optional attributes
// present but empty, required ones missing, local taxes, a stamp and an addenda.
inline constexpr const char* kCfdi33Completo = R"(<?xml version="1.0" encoding="UTF-8"?>
<c:Comprobante xmlns:c="http://www.sat.gob.mx/cfd/3" xmlns:implocal="http://www.sat.gob.mx/implocal" Version="3.3" Serie="A" Folio="  17 " Fecha="2021-03-04T10:11:12" Sello="c2VsbG8=" FormaPago="99" NoCertificado="30001000000500003416" Certificado="
  MIIBcert  " CondicionesDePago="" SubTotal="1000.00" Descuento="0.00" Moneda="MXN" TipoCambio="1" Total="1045.00" TipoDeComprobante="I" MetodoPago="PPD" LugarExpedicion="64000" Confirmacion="Ab1Cd">
  <c:CfdiRelacionados TipoRelacion="04">
    <c:CfdiRelacionado UUID="11111111-2222-3333-4444-555555555555"/>
    <c:CfdiRelacionado UUID="66666666-7777-8888-9999-000000000000"/>
  </c:CfdiRelacionados>
  <c:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA  KEMPER&#9;URGATE" RegimenFiscal="601"/>
  <c:Receptor Rfc="XEXX010101000" Nombre="FOREIGN CO" ResidenciaFiscal="USA" NumRegIdTrib="123456789" UsoCFDI="G01"/>
  <c:Conceptos>
    <!-- a comment between concepts -->
    <c:Concepto ClaveProdServ="01010101" NoIdentificacion="" Cantidad="2" ClaveUnidad="H87" Descripcion="  Tornillo&#9;de  acero&#10;inoxidable | M8  " ValorUnitario="250.00" Importe="500.00" Descuento="">
      <c:Impuestos>
        <c:Traslados>
          <c:Traslado Base="500.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="80.00"/>
          <c:Traslado Base="500.00" Impuesto="003" TipoFactor="Exento"/>
        </c:Traslados>
        <c:Retenciones>
          <c:Retencion Base="500.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.100000" Importe="50.00"/>
          <c:Retencion Base="500.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.106667" Importe="53.33"/>
        </c:Retenciones>
      </c:Impuestos>
      <x:Impuestos xmlns:x="urn:other"><x:Traslados><x:Traslado Base="9"/></x:Traslados></x:Impuestos>
      <c:InformacionAduanera NumeroPedimento="21  47  3807  8003832"/>
      <InformacionAduanera xmlns="http://www.sat.gob.mx/cfd/3" NumeroPedimento="21 47 3807 8003833"/>
      <InformacionAduanera NumeroPedimento="no namespace: not a customs entry"/>
      <c:CuentaPredial Numero="CP-1"/>
      <c:ComplementoConcepto/>
      <c:Parte ClaveProdServ="01010101" NoIdentificacion="P1" Cantidad="1" Unidad="PZA" Descripcion="Rondana" ValorUnitario="1.00" Importe="">
        <c:InformacionAduanera NumeroPedimento="21 47 3807 8003834"/>
      </c:Parte>
    </c:Concepto>
    <c:Concepto ClaveProdServ="01010102" Cantidad="1" Unidad="SERVICIO" Descripcion="Instalación" ValorUnitario="500.00" Importe="500.00">
      <c:Impuestos><c:Traslados><c:Traslado Base="500.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="80.00"/></c:Traslados></c:Impuestos>
    </c:Concepto>
  </c:Conceptos>
  <c:Impuestos TotalImpuestosRetenidos="103.33" TotalImpuestosTrasladados="160.00">
    <c:Retenciones><c:Retencion Impuesto="001" Importe="50.00"/><c:Retencion Impuesto="002" Importe="53.33"/></c:Retenciones>
    <c:Traslados><c:Traslado Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/></c:Traslados>
  </c:Impuestos>
  <c:Complemento>
    <implocal:ImpuestosLocales version="1.0" TotaldeRetenciones="5.00" TotaldeTraslados="0.00">
      <implocal:RetencionesLocales ImpLocRetenido="Cedular" TasadeRetencion="0.50" Importe="5.00"/>
      <implocal:TrasladosLocales ImpLocTrasladado="ISH" TasadeTraslado="2.00" Importe="0.00"/>
    </implocal:ImpuestosLocales>
    <tfd:TimbreFiscalDigital xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="1.1" UUID="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" FechaTimbrado="2021-03-04T10:12:00" RfcProvCertif="SPR190613I52" Leyenda="Leyenda  del   PAC" SelloCFD="c2VsbG8=" NoCertificadoSAT="30001000000500003456" SelloSAT="c2F0"/>
  </c:Complemento>
  <c:Addenda><foo:Bar xmlns:foo="urn:foo" a="1">text that stays out</foo:Bar></c:Addenda>
</c:Comprobante>
)";

// A CFDI 3.3 payment receipt with the Pagos 1.0 complement.
inline constexpr const char* kCfdi33Pagos10 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" Version="3.3" Serie="P" Folio="5" Fecha="2021-04-01T09:00:00" NoCertificado="30001000000500003416" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="64000">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="XAXX010101000" UsoCFDI="P01"/>
  <cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/></cfdi:Conceptos>
  <cfdi:Complemento>
    <pago10:Pagos Version="1.0">
      <pago10:Pago FechaPago="2021-03-31T12:00:00" FormaDePagoP="03" MonedaP="MXN" Monto="1160.00" NumOperacion="  OP   1 " RfcEmisorCtaOrd="BSM970519DU8" NomBancoOrdExt="BANCO" CtaOrdenante="1234567890" RfcEmisorCtaBen="BBA830831LJ2" CtaBeneficiario="" TipoCadPago="01" CertPago="Q2VydA==" CadPago="||cadena||" SelloPago="U2VsbG8=">
        <pago10:DoctoRelacionado IdDocumento="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" Serie="A" Folio="17" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="1160.00" ImpPagado="1160.00" ImpSaldoInsoluto="0.00"/>
        <pago10:DoctoRelacionado IdDocumento="BBBBBBBB-BBBB-CCCC-DDDD-EEEEEEEEEEEE" MonedaDR="USD" TipoCambioDR="0.05" MetodoDePagoDR="PPD"/>
        <pago10:Impuestos TotalImpuestosRetenidos="1.00">
          <pago10:Retenciones><pago10:Retencion Impuesto="001" Importe="1.00"/></pago10:Retenciones>
          <pago10:Traslados><pago10:Traslado Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/></pago10:Traslados>
        </pago10:Impuestos>
      </pago10:Pago>
      <pago10:Pago FechaPago="2021-03-31T13:00:00" FormaDePagoP="01" MonedaP="MXN" Monto="10.00"/>
    </pago10:Pagos>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// CFDI 4.0 in the default namespace (no prefix at all), with global information, related
// documents, third-party data, exempt transfers, customs numbers, property accounts, a Parte,
// local taxes and a stamp of version 1.1 that stands after another complement.
inline constexpr const char* kCfdi40Completo = R"(<?xml version="1.0" encoding="UTF-8"?>
<Comprobante xmlns="http://www.sat.gob.mx/cfd/4" xmlns:implocal="http://www.sat.gob.mx/implocal" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" Version="4.0" Serie="B" Folio="99" Fecha="2024-05-06T07:08:09" Sello="c2VsbG80" FormaPago="01" NoCertificado="30001000000500003416" Certificado="MIIBcert40" CondicionesDePago="CONTADO" SubTotal="300.00" Descuento="0.00" Moneda="MXN" TipoCambio="1" Total="313.00" TipoDeComprobante="I" Exportacion="01" MetodoPago="PUE" LugarExpedicion="86000" Confirmacion="Zz9Yy">
  <InformacionGlobal Periodicidad="01" Meses="05" Año="2024"/>
  <CfdiRelacionados TipoRelacion="01"><CfdiRelacionado UUID="11111111-2222-3333-4444-555555555555"/></CfdiRelacionados>
  <CfdiRelacionados TipoRelacion="07"><CfdiRelacionado UUID="66666666-7777-8888-9999-000000000000"/></CfdiRelacionados>
  <Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601" FacAtrAdquirente="0123456789"/>
  <Receptor Rfc="XAXX010101000" Nombre="PUBLICO EN GENERAL" DomicilioFiscalReceptor="86000" ResidenciaFiscal="" NumRegIdTrib="" RegimenFiscalReceptor="616" UsoCFDI="S01"/>
  <Conceptos>
    <Concepto ClaveProdServ="01010101" NoIdentificacion="X1" Cantidad="1" ClaveUnidad="H87" Unidad="PIEZA" Descripcion="Libro&#9;de   texto" ValorUnitario="100.00" Importe="100.00" ObjetoImp="02">
      <Impuestos>
        <Traslados><Traslado Base="100.00" Impuesto="002" TipoFactor="Exento"/></Traslados>
        <Retenciones><Retencion Base="100.00" Impuesto="001" TipoFactor="Tasa" TasaOCuota="0.012500" Importe="1.25"/></Retenciones>
      </Impuestos>
      <ACuentaTerceros RfcACuentaTerceros="JUFA7608212V6" NombreACuentaTerceros="ADRIANA JUAREZ" RegimenFiscalACuentaTerceros="601" DomicilioFiscalACuentaTerceros="29133"/>
      <InformacionAduanera NumeroPedimento="21  47  3807  8003832"/>
      <InformacionAduanera NumeroPedimento="21 47 3807 8003833"/>
      <CuentaPredial Numero="CP1"/>
      <CuentaPredial Numero="CP2"/>
      <Parte ClaveProdServ="01010101" NoIdentificacion="P2" Cantidad="1" Unidad="PZA" Descripcion="Anexo" ValorUnitario="" Importe="0.00">
        <InformacionAduanera NumeroPedimento="21 47 3807 8003834"/>
      </Parte>
    </Concepto>
    <Concepto ClaveProdServ="01010102" Cantidad="2" ClaveUnidad="E48" Descripcion="Servicio" ValorUnitario="100.00" Importe="200.00" ObjetoImp="02">
      <Impuestos><Traslados><Traslado Base="200.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="32.00"/></Traslados></Impuestos>
    </Concepto>
  </Conceptos>
  <Impuestos TotalImpuestosRetenidos="1.25" TotalImpuestosTrasladados="32.00">
    <Retenciones><Retencion Impuesto="001" Importe="1.25"/></Retenciones>
    <Traslados>
      <Traslado Base="100.00" Impuesto="002" TipoFactor="Exento"/>
      <Traslado Base="200.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="32.00"/>
    </Traslados>
  </Impuestos>
  <Complemento>
    <implocal:ImpuestosLocales version="1.0" TotaldeRetenciones="0.00" TotaldeTraslados="0.00"/>
    <tfd:TimbreFiscalDigital Version="1.1" UUID="CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE" FechaTimbrado="2024-05-06T07:10:00" RfcProvCertif="SPR190613I52" SelloCFD="c2VsbG80" NoCertificadoSAT="30001000000500003456" SelloSAT="c2F0NDA="/>
  </Complemento>
</Comprobante>
)";

// A CFDI 4.0 payment receipt with the Pagos 2.0 complement, not stamped.
inline constexpr const char* kCfdi40Pagos20 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" xmlns:pago20="http://www.sat.gob.mx/Pagos20" Version="4.0" Serie="P" Folio="8" Fecha="2024-05-07T10:00:00" NoCertificado="30001000000500003416" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" Exportacion="01" LugarExpedicion="86000">
  <cfdi:Emisor Rfc="EKU9003173C9" Nombre="ESCUELA KEMPER URGATE" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="MCI7306249Y1" Nombre="MUNICIPIO DE CUAUTITLAN IZCALLI" DomicilioFiscalReceptor="54700" RegimenFiscalReceptor="603" UsoCFDI="CP01"/>
  <cfdi:Conceptos><cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0" ObjetoImp="01"/></cfdi:Conceptos>
  <cfdi:Complemento>
    <pago20:Pagos Version="2.0">
      <pago20:Totales TotalRetencionesIVA="1.00" TotalRetencionesISR="1.25" TotalRetencionesIEPS="0.00" TotalTrasladosBaseIVA16="100.00" TotalTrasladosImpuestoIVA16="16.00" TotalTrasladosBaseIVA8="0.00" TotalTrasladosImpuestoIVA8="0.00" TotalTrasladosBaseIVA0="0.00" TotalTrasladosImpuestoIVA0="0.00" TotalTrasladosBaseIVAExento="0.00" MontoTotalPagos="116.00"/>
      <pago20:Pago FechaPago="2024-05-06T12:00:00" FormaDePagoP="03" MonedaP="MXN" TipoCambioP="1" Monto="116.00" NumOperacion="7" RfcEmisorCtaOrd="BSM970519DU8" NomBancoOrdExt="" CtaOrdenante="123" RfcEmisorCtaBen="BBA830831LJ2" CtaBeneficiario="456" TipoCadPago="01" CertPago="QzI=" CadPago="||c||" SelloPago="UzI=">
        <pago20:DoctoRelacionado IdDocumento="CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE" Serie="B" Folio="99" MonedaDR="MXN" EquivalenciaDR="1" NumParcialidad="1" ImpSaldoAnt="116.00" ImpPagado="116.00" ImpSaldoInsoluto="0.00" ObjetoImpDR="02">
          <pago20:ImpuestosDR>
            <pago20:RetencionesDR><pago20:RetencionDR BaseDR="100.00" ImpuestoDR="001" TipoFactorDR="Tasa" TasaOCuotaDR="0.012500" ImporteDR="1.25"/></pago20:RetencionesDR>
            <pago20:TrasladosDR><pago20:TrasladoDR BaseDR="100.00" ImpuestoDR="002" TipoFactorDR="Tasa" TasaOCuotaDR="0.160000" ImporteDR="16.00"/></pago20:TrasladosDR>
          </pago20:ImpuestosDR>
        </pago20:DoctoRelacionado>
        <pago20:ImpuestosP>
          <pago20:RetencionesP><pago20:RetencionP ImpuestoP="001" ImporteP="1.25"/></pago20:RetencionesP>
          <pago20:TrasladosP><pago20:TrasladoP BaseP="100.00" ImpuestoP="002" TipoFactorP="Tasa" TasaOCuotaP="0.160000" ImporteP="16.00"/></pago20:TrasladosP>
        </pago20:ImpuestosP>
      </pago20:Pago>
    </pago20:Pagos>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// CFDI 3.2 with addresses (one incomplete), two regimes, customs entries (one inside a Parte),
// a property account, withholdings, local taxes and a stamp of version 1.0.
inline constexpr const char* kCfdi32Completo = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:implocal="http://www.sat.gob.mx/implocal" xmlns:tfd="http://www.sat.gob.mx/TimbreFiscalDigital" version="3.2" serie="S" folio="1" fecha="2016-01-02T03:04:05" sello="c2VsbG8zMg==" formaDePago="Pago en una sola exhibicion" noCertificado=" 00001000000403543235 " certificado="MIIB32" condicionesDePago="CONTADO" subTotal="100.00" descuento="0.00" TipoCambio="" Moneda="MXN" total="112.00" tipoDeComprobante="ingreso" metodoDePago="01" LugarExpedicion="TOLUCA,  MEXICO" NumCtaPago="1234" FolioFiscalOrig="FO1" SerieFolioFiscalOrig="SO1" FechaFolioFiscalOrig="2015-12-01T00:00:00" MontoFolioFiscalOrig="50.00">
  <cfdi:Emisor rfc="CTO021007DZ8" nombre="CEVER TOLUCA">
    <cfdi:DomicilioFiscal calle="BLVD  NORTE" noExterior="126" noInterior="B" colonia="CENTRO" localidad="METEPEC" referencia="ESQUINA" municipio="TOLUCA" estado="MEXICO" pais="Mexico" codigoPostal="52148"/>
    <cfdi:ExpedidoEn noExterior="12" pais="Mexico"/>
    <cfdi:RegimenFiscal Regimen="Regimen General"/>
    <cfdi:RegimenFiscal Regimen="Otro regimen"/>
  </cfdi:Emisor>
  <cfdi:Receptor rfc="XAXX010101000" nombre="PUBLICO">
    <cfdi:Domicilio calle="PRIVADA" noExterior="19" noInterior="2" colonia="LA ASUNCION" localidad="METEPEC" referencia="" municipio="METEPEC" estado="MEXICO" pais="Mexico" codigoPostal=""/>
  </cfdi:Receptor>
  <cfdi:Conceptos>
    <cfdi:Concepto cantidad="1" unidad="PIEZA" noIdentificacion="A1" descripcion="ACEITE&#10;SINTETICO" valorUnitario="100.00" importe="100.00">
      <cfdi:InformacionAduanera numero="123" fecha="2015-01-01" aduana="VERACRUZ"/>
      <cfdi:InformacionAduanera numero="456" fecha="2015-02-02"/>
      <cfdi:CuentaPredial numero="CP32"/>
    </cfdi:Concepto>
    <cfdi:Concepto cantidad="1" unidad="PIEZA" descripcion="KIT" valorUnitario="0" importe="0">
      <cfdi:Parte cantidad="1" descripcion="PIEZA">
        <cfdi:InformacionAduanera numero="789" fecha="2015-03-03"/>
      </cfdi:Parte>
    </cfdi:Concepto>
  </cfdi:Conceptos>
  <cfdi:Impuestos totalImpuestosRetenidos="4.00" totalImpuestosTrasladados="16.00">
    <cfdi:Retenciones><cfdi:Retencion impuesto="ISR" importe="4.00"/></cfdi:Retenciones>
    <cfdi:Traslados><cfdi:Traslado impuesto="IVA" tasa="16.00" importe="16.00"/></cfdi:Traslados>
  </cfdi:Impuestos>
  <cfdi:Complemento>
    <tfd:TimbreFiscalDigital version="1.0" UUID="80824F3B-323E-407B-8F8E-40D83FE2E69F" FechaTimbrado="2016-01-02T03:05:00" selloCFD="c2VsbG8zMg==" noCertificadoSAT="00001000000404477432" selloSAT="c2F0MzI="/>
    <implocal:ImpuestosLocales version="1.0" TotaldeRetenciones="0.00" TotaldeTraslados="0.00"/>
  </cfdi:Complemento>
</cfdi:Comprobante>
)";

// CFD 2.2 in the default namespace, without the receiver's address and without a stamp.
inline constexpr const char* kCfd22 = R"(<?xml version="1.0" encoding="UTF-8"?>
<Comprobante xmlns="http://www.sat.gob.mx/cfd/2" version="2.2" serie="F" folio="100" fecha="2011-05-06T07:08:09" sello="c2VsbG8yMg==" noAprobacion="12345" anoAprobacion="2010" formaDePago="PAGO EN UNA SOLA EXHIBICION" condicionesDePago="CONTADO" noCertificado="00001000000100000001" certificado=" MIIB22 " subTotal="10.00" descuento="0.00" total="11.60" tipoDeComprobante="ingreso" metodoDePago="EFECTIVO" LugarExpedicion="MONTERREY" NumCtaPago="NO IDENTIFICADO" TipoCambio="1.00" Moneda="MXN" FolioFiscalOrig="FO2" SerieFolioFiscalOrig="SO2" FechaFolioFiscalOrig="2010-12-01T00:00:00" MontoFolioFiscalOrig="20.00">
  <Emisor rfc="AAA010101AAA" nombre="EMISORA">
    <DomicilioFiscal calle="UNO" noInterior="1" colonia="CENTRO" localidad="MTY" referencia="" municipio="MONTERREY" estado="NUEVO LEON" pais="MEXICO" codigoPostal="64000"/>
    <RegimenFiscal Regimen="GENERAL"/>
  </Emisor>
  <Receptor rfc="XAXX010101000"/>
  <Conceptos><Concepto cantidad="1" unidad="NO APLICA" descripcion="VENTA" valorUnitario="10.00" importe="10.00"/></Conceptos>
  <Impuestos totalImpuestosTrasladados="1.60"><Traslados><Traslado impuesto="IVA" tasa="16" importe="1.60"/></Traslados></Impuestos>
</Comprobante>
)";

}  // namespace cfdi_test
