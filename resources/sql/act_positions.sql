-- Строки одного акта (:id) для нижней таблицы окна актов, по порядку
-- добавления. Строка принятого из УТМ акта, которой не нашлось строки
-- накладной, хранится с пустой продукцией и количеством в десятитысячных,
-- как его дал документ (without_product).
select ap.id as id,
       ap.id_product as id_product,
       ap.identity as identity,
       p.alc_code as alc_code,
       p.product_v_code as product_v_code,
       p.name as name,
       p.ean as ean,
       p.capacity as capacity,
       pr.full_name as producer_full_name,
       pr.short_name as producer_short_name,
       pr.inn as producer_inn,
       pr.kpp as producer_kpp,
       pr.client_reg_id as producer_client_reg_id,
       pa.description as producer_address,
       im.full_name as importer_full_name,
       im.short_name as importer_short_name,
       im.inn as importer_inn,
       im.kpp as importer_kpp,
       im.client_reg_id as importer_client_reg_id,
       ia.description as importer_address,
       ap.qty as qty,
       ap.form_a_qty as form_a_qty,
       ap.form_a_bottling_date as form_a_bottling_date,
       ap.form_a_ttn_number as form_a_ttn_number,
       ap.form_a_ttn_date as form_a_ttn_date,
       ap.form_a_egais_fix_number as form_a_egais_fix_number,
       ap.form_a_egais_fix_date as form_a_egais_fix_date,
       ap.curr_form_b_reg_id as curr_form_b_reg_id,
       case when a.utm_state = 4 and p.alc_code = '' then 1 else 0 end as without_product
from act_positions as ap
     inner join acts as a on a.id = ap.id_act
     inner join products as p on p.id = ap.id_product
     inner join persons as pr on pr.id = p.id_producer
     left join persons as im on im.id = p.id_importer
     inner join addresses as pa on pa.id = pr.id_address
     left join addresses as ia on ia.id = im.id_address
where ap.id_act = :id
order by ap.id
