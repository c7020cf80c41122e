-- Строки одной накладной для нижней таблицы окна входящих документов.
-- Объём в декалитрах: ёмкость в миллилитрах (1 для нефасованной продукции,
-- у которой количество уже в десятитысячных декалитра) на количество.
select dp.id as id,
       dp.identity as identity,
       pr.alc_code as alc_code,
       pr.product_v_code as product_v_code,
       pr.name as product_name,
       pr.capacity as capacity,
       case when pd.short_name = '' then pd.full_name else pd.short_name end as producer,
       pa.description as producer_address,
       case when im.short_name = '' then im.full_name else im.short_name end as importer,
       dp.qty as qty,
       dp.price as price,
       (case when pr.capacity = 0 then 1 else pr.capacity end) * dp.qty / 10000.0 as dal,
       pr.id as id_product,
       dp.curr_form_b_reg_id as curr_form_b_reg_id
from doc_positions as dp
     inner join products as pr on pr.id = dp.id_product
     inner join persons as pd on pd.id = pr.id_producer
     inner join addresses as pa on pa.id = pd.id_address
     left join persons as im on im.id = pr.id_importer
where dp.id_doc = :id_doc
order by dp.identity
